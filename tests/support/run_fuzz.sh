#!/bin/bash
# Runs a libFuzzer target for a bounded time on a copy of its seed corpus.
#   run_fuzz.sh TARGET SEED_DIR [SECONDS]
set -euo pipefail
target=$1
seeds=$2
seconds=${3:-10}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$seeds"/* "$work"/
"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -artifact_prefix="$work/" -print_final_stats=1 "$work" 2>&1 | tail -n 20
status=${PIPESTATUS[0]}
if [ "$status" -ne 0 ]; then
    for crash in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*; do
        [ -e "$crash" ] && { echo "input that failed ($crash):"; od -c "$crash" | head -n 40; }
    done
fi
exit "$status"
