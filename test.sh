#!/usr/bin/env bash
# Installs what is missing, builds the test configuration (AddressSanitizer
# and UndefinedBehaviorSanitizer, compiler warnings as errors) and what
# ./fuzz.sh builds (clang, build/fuzz), and runs every test.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cd "$top"
./scripts/setup.sh

build="$top/build/test"
export CCACHE_DIR="${CCACHE_DIR:-$top/build/.ccache}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DENGINE_SANITIZE=ON \
      -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" \
      -DENGINE_NO_PIE=ON -DENGINE_TEST_COMPILE_OPTIONS=-O0 -DENGINE_WERROR=ON >/dev/null
cmake --build "$build"
# What ./fuzz.sh builds, with clang: an error only clang finds stops here.
BUILD_JOBS="${BUILD_JOBS:-$(nproc)}" ./scripts/fuzz-build.sh

export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy
# llvmpipe rasterises on the drawing thread: the GL tests stay light on small
# machines, and no driver thread ends while LeakSanitizer scans the threads'
# dynamic TLS at exit (its scan then crashes). LeakSanitizer does not track
# dynamic TLS either: the GL driver's blocks crash its thread scan in some
# builds' layouts.
export LP_NUM_THREADS="${LP_NUM_THREADS:-0}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
# Leaks inside third-party libraries (never our own code) are listed there.
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$top/tests/lsan.supp}"
# The tests' own COST orders the run (the window tests' chain first); the
# times ctest kept of an earlier run would put it back behind the longer
# single tests.
rm -f "$build/Testing/Temporary/CTestCostData.txt"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 300
