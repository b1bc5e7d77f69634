#!/bin/sh
# Installs the dependencies, builds the engine and runs it on the demo game.
# Set SKIP_DEPS=1 to skip the install step.
set -e
cd "$(dirname "$0")/.."
if [ -z "$SKIP_DEPS" ]; then sh scripts/install-deps.sh; fi
BUILD=${BUILD:-build}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD" -j"$(nproc)"
exec "$BUILD/tools/kelvarin" "$BUILD/demo/game"
