#!/bin/bash
# Installs what is needed, builds the optimised programs, generates a camera root
# (build/root, or $TK_ROOT when set) and runs the camera in the foreground until Ctrl-C.
# The camera runs in a network namespace of its own whose eth0 is on a LAN of its
# own (tools/sandbox --peer): a peer there hands out addresses (DHCP,
# 192.168.77.50-99) and the time, and joins that LAN to this machine, where
# tovcam0 has $TK_HOST_ADDR (192.168.77.254). That takes root: run.sh asks sudo when needed.
# A Ctrl-C before the camera runs ends run.sh (status 130) and starts nothing; once
# it runs, Ctrl-C stops it in order and run.sh ends with status 0.
# TK_BIN=DIR runs the programs already built in DIR instead (no install, no build),
# as the tests do with their build's.
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")"
trap 'echo "run.sh: interrupted, the camera was not started" >&2; exit 130' INT

# The commands printed for this machine's user need root: "sudo " before them
# unless root started run.sh (a user's `sudo ./run.sh` is that user's).
as_root=
[ "$(id -u)" = 0 ] && [ "${SUDO_UID:-0}" = 0 ] || as_root="sudo "

if [ -z "${TK_BIN:-}" ]; then
    tools/install-deps
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
    cmake --build build
    TK_BIN=build/bin
fi
TK_BIN=$(readlink -f "$TK_BIN")
export TK_BIN
export TK_ROOT="${TK_ROOT:-$PWD/build/root}"
host="${TK_HOST_ADDR:-192.168.77.254}"
sudo=()
[ "$(id -u)" = 0 ] || sudo=(sudo --preserve-env=TK_ROOT,TK_BIN)
echo "camera root: $TK_ROOT"

# Beside the camera, in its namespace: its address however it got it (a DHCP
# lease, the same address kept as a fixed one, one set from the LAN tool or the
# web page), read from eth0 once a second and printed whenever it changes and
# after each boot, with the commands that reach it. A board reset takes eth0's
# address before it names the next boot (tmp/board/boot), so the address read
# after that name is the new boot's. $1 goes before the commands that need root.
watch_address() {
    local as=$1 cloud= addr cam boot shown=
    if [ -s "$TK_ROOT/cloud/mosquitto.conf" ] && command -v mosquitto >/dev/null; then
        . tools/mkroot-flash
        . tools/mkroot-cloud
        cloud="tkcam/$(cloud_product_key "$TK_ROOT")/$(cloud_device_name "$TK_ROOT")/"
    fi
    while :; do
        boot=$(cat "$TK_ROOT/tmp/board/boot" 2>/dev/null)
        addr=
        read -r _ _ _ addr _ < <(ip -4 -o addr show dev eth0 2>/dev/null) || true
        cam=${addr%/*}
        if [ -n "$cam" ] && [ "$cam $boot" != "$shown" ]; then
            echo "camera at $cam: rtsp://$cam/stream1 (main), rtsp://$cam/stream2 (sub), tunnel on port 555, web page http://$cam/"
            [ -z "$cloud" ] ||
                echo "cloud messages (this camera's topics begin $cloud): ${as}mosquitto_sub -h $cam -p 8883" \
                    "--cafile $TK_ROOT/cloud/ca.pem -u cloud -P \"\$(${as}cat $TK_ROOT/cloud/cloud.pw)\" -v -t 'tkcam/#'"
        fi
        shown="$cam $boot"
        sleep 1
    done
}

# tools/board/camera-run plays the board: it runs the outside processes beside the
# camera (the system-command daemon, the reader of the command mailbox), the web
# server program beside tovapp, tovupgrade when an upgrade is handed over, and
# boots the camera again after a reboot. It is the one that acts on Ctrl-C; the
# sandbox and the address watch leave it to it.
exec "${sudo[@]}" bash -c '
    trap "echo \"run.sh: interrupted, the camera was not started\" >&2; exit 130" INT
    tools/mkroot "$TK_ROOT" >/dev/null || exit
    trap - INT
    exec tools/sandbox --peer --uplink tovcam0 "$1/24" -- bash -c "$2"' run.sh "$host" \
    "$(declare -f watch_address); watch_address '$as_root' & exec tools/board/camera-run"
