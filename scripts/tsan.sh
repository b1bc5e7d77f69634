#!/bin/sh
# Builds the display tests under ThreadSanitizer (the image loader thread
# and the frame thread share the loader queue) and runs them, with the
# display games that load in the background played by a ThreadSanitizer
# build of kelvarin-headless; then the sound and movie tests (the mixer,
# the stream threads, movie decoding) and the demo game played headless
# with --audio (its music streams on a decode thread); any report fails
# the run. BUILD chooses the build folder (build-tsan).
set -e
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build-tsan}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Debug -DKV_TSAN=ON -DKV_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target test_display test_display_picture test_accept_display \
  kelvarin-headless kelvarin-compile test_mixer test_sound test_movie demo_game
export TSAN_OPTIONS="halt_on_error=1 exitcode=66"
for t in tests/display/test_display tests/display/test_display_picture; do
  "$BUILD/$t" --gtest_brief=1
done
KV_BUILD_DIR="$(cd "$BUILD" && pwd)" "$BUILD/tests/acceptance/display/test_accept_display" \
  --gtest_brief=1 --gtest_filter='*async*:*cache*'
sh tests/sound/make_movie_fixtures.sh "$BUILD/tests/sound/movies"
for t in tests/sound/test_mixer tests/sound/test_sound tests/sound/test_movie; do
  "$BUILD/$t" --gtest_brief=1
done
"$BUILD/tools/kelvarin-headless" --frames 240 --audio "$BUILD/tsan-demo.wav" "$BUILD/demo/game"
echo "tsan.sh: the display, sound and movie tests and the demo's sound ran clean"
