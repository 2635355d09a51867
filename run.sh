#!/bin/bash
# Installs what is needed, builds the optimised programs, generates a camera root
# (build/root, or $TK_ROOT when set) and runs the camera in the foreground until Ctrl-C.
# The camera runs in a network namespace of its own, joined to this machine by a
# veth pair: tovcam0 here at $TK_HOST_ADDR (192.168.77.1), eth0 of the camera at
# $TK_CAM_ADDR (192.168.77.2). That takes root: run.sh asks sudo when needed.
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")"

tools/install-deps
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build build

export TK_ROOT="${TK_ROOT:-$PWD/build/root}"
cam="${TK_CAM_ADDR:-192.168.77.2}"
host="${TK_HOST_ADDR:-192.168.77.1}"
sudo=()
[ "$(id -u)" = 0 ] || sudo=(sudo --preserve-env=TK_ROOT)
echo "camera root: $TK_ROOT"
echo "camera at $cam: rtsp://$cam/stream1 (main), rtsp://$cam/stream2 (sub), tunnel on port 555"
# The outside processes run beside the camera, as on the board: the
# system-command daemon and the reader of the command mailbox.
exec "${sudo[@]}" bash -c '
    tools/mkroot "$TK_ROOT" >/dev/null
    exec tools/sandbox --veth tovcam0 "$1/24" "$2/24" -- bash -c "
        build/bin/tk_srv_syscall &
        build/bin/tk_mailbox_reader &
        exec build/bin/tovapp"' run.sh "$host" "$cam"
