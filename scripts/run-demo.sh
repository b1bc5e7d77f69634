#!/bin/sh
# Installs the dependencies, builds the engine, its tools and the demo game
# (not the tests or the benchmarks: scripts/test.sh builds those) and runs
# the engine on the demo game. Set SKIP_DEPS=1 to skip the install step.
set -e
cd "$(dirname "$0")/.."
if [ -z "$SKIP_DEPS" ]; then sh scripts/install-deps.sh; fi
BUILD=${BUILD:-build}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD" -j"$(nproc)" --target kelvarin kelvarin-headless kelvarin-compile demo_game
exec "$BUILD/tools/kelvarin" "$BUILD/demo/game"
