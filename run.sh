#!/bin/bash
# Installs what is needed, builds the optimised programs, generates a camera root
# (build/root, or $TK_ROOT when set) and runs the camera in the foreground until Ctrl-C.
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")"

tools/install-deps
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build build

export TK_ROOT="${TK_ROOT:-$PWD/build/root}"
tools/mkroot "$TK_ROOT" >/dev/null
echo "camera root: $TK_ROOT"
# The outside processes run beside the camera, as on the board: the
# system-command daemon and the reader of the command mailbox.
build/bin/tk_srv_syscall &
helpers=($!)
build/bin/tk_mailbox_reader &
helpers+=($!)
trap 'kill "${helpers[@]}" 2>/dev/null' EXIT
build/bin/tovapp
