#!/bin/sh
# The board's address watch, started with the camera's chosen address: every
# 10 s a duplicate-address test on eth0; a host answering for the address is
# noted in the board's log.
root=$(cd "$(dirname "$0")/.." && pwd -P)
. "$root/bin/.board-log"
ip="$1"
board_log "$root/tmp/board/commands.log" "$(date '+%Y-%m-%d %H:%M:%S.%3N') allowed checkip.sh $*"
while :; do
    mac=$(arping -D -f -w 2 -I eth0 "$ip" 2>/dev/null | awk '/reply/ {print $5}')
    [ -n "$mac" ] && board_log "$root/tmp/board/board.log" "$(date '+%Y-%m-%d %H:%M:%S') checkip $ip conflict $mac"
    sleep 10
done
