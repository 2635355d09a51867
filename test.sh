#!/bin/bash
# Installs what is needed, builds with sanitizers and runs the whole test suite.
#   ./test.sh          AddressSanitizer + UndefinedBehaviorSanitizer (build-test/)
#   ./test.sh --tsan   ThreadSanitizer (build-tsan/)
# Extra arguments after the mode go to ctest (e.g. -R log).
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")"

mode=address
build=build-test
# clang, not g++, for the suite's build: it compiles the sanitized test programs two
# to three times as fast, and the build is most of a small machine's run.
# Line tables are all a sanitizer's report needs; full debug information makes each
# compile a fifth slower and the links several times larger.
compiler=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
          -DCMAKE_C_FLAGS_DEBUG=-gline-tables-only -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only)
# lld links the many test programs several times as fast as the default linker.
linker=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld)
if [ "${1:-}" = --tsan ]; then
    mode=thread
    build=build-tsan
    compiler=()
    shift
fi

tools/install-deps
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTK_SANITIZE="$mode" ${compiler[@]+"${compiler[@]}"} "${linker[@]}" >/dev/null
cmake --build "$build"

# Any sanitizer report fails the test that caused it.
export ASAN_OPTIONS=abort_on_error=1:halt_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp"
rc=0
# Most tests spend their time waiting on the programs' pauses, the cameras' too:
# on two loaded cores two camera tests used a third of a core each, and with
# twice as many jobs as cores the suite waited on its job slots, not on the cores.
# So three times as many jobs as cores; the programs that run whole cameras count
# double (PROCESSORS in tests/CMakeLists.txt), so at most three of them run on two cores.
# Under ThreadSanitizer the programs themselves keep the cores busy: they run
# several times as slowly, and a camera's sensor and encoders then need more than
# a core to keep their pictures' pace. With twice as many jobs as cores the
# cameras fell seconds behind (pictures rendered a second or more apart), so
# there as many jobs as cores.
jobs=$(( $(nproc) * 3 ))
[ "$mode" = thread ] && jobs=$(nproc)
ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@" || rc=$?
# A failed test's output is long: its assertions again, last, where they are seen.
[ "$rc" -eq 0 ] || tools/test-failures "$build" || true
exit "$rc"
