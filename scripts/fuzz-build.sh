#!/usr/bin/env bash
# Builds the loaders' fuzz targets as ./fuzz.sh runs them: clang 14 with
# libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer, in build/fuzz:
# the libFuzzer executable (fuzz_engine) and the replay of the seeds and the
# stored reproducers (fuzz_replay). ./fuzz.sh builds through it before it
# fuzzes, and ./test.sh after the test configuration, so that what only clang
# refuses stops the test command too. The compiler cache and build/fuzz are
# reused: once built, a run compiles only what changed.
#   BUILD_JOBS  parallel compile jobs (default 3)
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"

# The project's packages, and clang 14 with its libFuzzer runtime; only
# what is missing is installed.
./scripts/setup.sh clang-14 libclang-rt-14-dev

build="$top/build/fuzz"
export CCACHE_DIR="${CCACHE_DIR:-$top/build/.ccache}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
      -DCMAKE_C_FLAGS_DEBUG="-O1 -g" \
      -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
      -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link" -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" \
      -DENGINE_SANITIZE=ON -DENGINE_FUZZ=ON -DENGINE_TESTS=OFF -DENGINE_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzz_engine fuzz_replay -j"${BUILD_JOBS:-3}"
