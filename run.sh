#!/bin/bash
# Installs what is needed, builds the optimised programs, generates a camera root
# (build/root, or $TK_ROOT when set) and runs the camera in the foreground until Ctrl-C.
# The camera runs in a network namespace of its own whose eth0 is on a LAN of its
# own (tools/sandbox --peer): a peer there hands out addresses (DHCP,
# 192.168.77.50-99) and the time, and joins that LAN to this machine, where
# tovcam0 has $TK_HOST_ADDR (192.168.77.254). That takes root: run.sh asks sudo when needed.
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")"

tools/install-deps
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build build

export TK_ROOT="${TK_ROOT:-$PWD/build/root}"
host="${TK_HOST_ADDR:-192.168.77.254}"
sudo=()
[ "$(id -u)" = 0 ] || sudo=(sudo --preserve-env=TK_ROOT)
echo "camera root: $TK_ROOT"
# tools/board/camera-run plays the board: it runs the outside processes beside the
# camera (the system-command daemon, the reader of the command mailbox), the web
# server program beside tovapp, tovupgrade when an upgrade is handed over, and
# boots the camera again after a reboot. The camera's address comes from the
# LAN's DHCP server; it is shown once leased.
exec "${sudo[@]}" bash -c '
    tools/mkroot "$TK_ROOT" >/dev/null
    exec tools/sandbox --peer --uplink tovcam0 "$1/24" -- bash -c "
        (
            while ! [ -s \"\$TK_PEER_DIR/dnsmasq.leases\" ]; do sleep 1; done
            cam=\$(cut -d\" \" -f3 \"\$TK_PEER_DIR/dnsmasq.leases\" | tail -n 1)
            echo \"camera at \$cam: rtsp://\$cam/stream1 (main), rtsp://\$cam/stream2 (sub), tunnel on port 555, web page http://\$cam/\"
            echo \"cloud messages: sudo mosquitto_sub -h \$cam -p 8883 --cafile \$TK_ROOT/cloud/ca.pem -u cloud -P \\\"\\\$(sudo cat \$TK_ROOT/cloud/cloud.pw)\\\" -v -t tkcam/#\"
        ) &
        # Started in the background, the command inherits SIGINT ignored; Ctrl-C
        # must reach camera-run, which stops the camera in order.
        exec env --default-signal=INT tools/board/camera-run"' run.sh "$host"
