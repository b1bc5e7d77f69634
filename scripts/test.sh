#!/bin/sh
# Installs the dependencies, builds under AddressSanitizer and UBSan, and
# runs every test. Set SKIP_DEPS=1 to skip the install step.
set -e
cd "$(dirname "$0")/.."
if [ -z "$SKIP_DEPS" ]; then sh scripts/install-deps.sh; fi
BUILD=${BUILD:-build-test}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Debug -DKV_SANITIZE=ON -DKV_BUILD_BENCH=OFF
cmake --build "$BUILD" -j"$(nproc)"
cd "$BUILD"
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j"$(nproc)" --timeout 300
