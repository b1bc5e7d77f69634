#!/bin/sh
# Builds the display tests under ThreadSanitizer (the image loader thread
# and the frame thread share the loader queue) and runs them, with the
# display games that load in the background played by a ThreadSanitizer
# build of kelvarin-headless; any report fails the run. BUILD chooses the
# build folder (build-tsan).
set -e
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build-tsan}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Debug -DKV_TSAN=ON -DKV_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target test_display test_display_picture test_accept_display \
  kelvarin-headless kelvarin-compile
export TSAN_OPTIONS="halt_on_error=1 exitcode=66"
for t in tests/display/test_display tests/display/test_display_picture; do
  "$BUILD/$t" --gtest_brief=1
done
KV_BUILD_DIR="$(cd "$BUILD" && pwd)" "$BUILD/tests/acceptance/display/test_accept_display" \
  --gtest_brief=1 --gtest_filter='*async*:*cache*'
echo "tsan.sh: the display tests ran clean"
