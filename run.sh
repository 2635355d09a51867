#!/bin/bash
# Installs what is needed, builds the optimised programs, generates a camera root
# (build/root, or $TK_ROOT when set) and runs the camera in the foreground until Ctrl-C.
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")"

tools/install-deps
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build

export TK_ROOT="${TK_ROOT:-$PWD/build/root}"
tools/mkroot "$TK_ROOT" >/dev/null
echo "camera root: $TK_ROOT"
# The outside system-command daemon runs beside the camera, as on the board.
build/bin/tk_srv_syscall &
syscalld=$!
trap 'kill "$syscalld" 2>/dev/null' EXIT
build/bin/tovapp
