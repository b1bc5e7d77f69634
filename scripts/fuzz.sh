#!/bin/sh
# Builds the libFuzzer targets with clang in their own build folder and runs
# each for FUZZ_SECONDS seconds (default 30) from its seed corpus in
# fuzz/corpus/<target> (with the dictionary fuzz/<target>.dict when there
# is one). Exits non-zero when any target finds a crash; the
# crashing input is kept in $BUILD/artifacts/. Set SKIP_DEPS=1 to skip the
# install step, FUZZ_TARGETS="a b" to run only some targets.
set -e
cd "$(dirname "$0")/.."
if [ -z "$SKIP_DEPS" ]; then sh scripts/install-deps.sh; fi
SECONDS_EACH=${FUZZ_SECONDS:-30}
BUILD=${FUZZ_BUILD:-build-fuzz}
cmake -S . -B "$BUILD" -DKV_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_BUILD_TESTS=OFF -DKV_BUILD_BENCH=OFF >/dev/null
if [ -z "$FUZZ_TARGETS" ]; then
  FUZZ_TARGETS=$(cmake --build "$BUILD" --target help | sed -n -e 's/^\.\.\. \(fuzz_[A-Za-z0-9_]*\).*/\1/p' -e 's/^\(fuzz_[A-Za-z0-9_]*\): .*/\1/p' | sort -u)
fi
if [ -z "$FUZZ_TARGETS" ]; then
  echo "fuzz.sh: no fuzz targets found" >&2
  exit 1
fi
cmake --build "$BUILD" -j"$(nproc)" --target $FUZZ_TARGETS
mkdir -p "$BUILD/artifacts"
failed=""
for t in $FUZZ_TARGETS; do
  bin=$(find "$BUILD" -type f -name "$t" -perm -u+x | head -n 1)
  if [ -z "$bin" ]; then
    echo "fuzz.sh: $t was not built" >&2
    failed="$failed $t"
    continue
  fi
  work=$(mktemp -d)
  seeds="fuzz/corpus/$t"
  [ -d "$seeds" ] || seeds=""
  dict=""
  [ -f "fuzz/$t.dict" ] && dict="-dict=fuzz/$t.dict"
  echo "== $t for ${SECONDS_EACH}s"
  if ! ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 LSAN_OPTIONS=suppressions="$PWD/fuzz/lsan.supp" "$bin" \
      -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$BUILD/artifacts/$t-" $dict "$work" $seeds; then
    failed="$failed $t"
  fi
  rm -rf "$work"
done
if [ -n "$failed" ]; then
  echo "fuzz.sh: crashes found in:$failed (inputs in $BUILD/artifacts)" >&2
  exit 1
fi
echo "fuzz.sh: all targets ran clean"
