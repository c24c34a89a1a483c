#!/usr/bin/env bash
# Builds and runs every test, in the normal build and under AddressSanitizer and
# UndefinedBehaviorSanitizer, runs the demo, compiles the other standard build types, and builds
# the product without the stand-in platform and runs its one test.
set -euo pipefail
usage() {
  cat <<'TXT'
usage: scripts/test.sh
Builds and runs every test in the normal build (build/) and in the sanitizer build
(build-sanitize/), runs the demo (scripts/demo.sh) to its end on the normal build, then only
compiles the other standard build types with warnings as errors: Release with its tests
(build-release/) and MinSizeRel without them (build-minsizerel/).
Last it builds the library and the three programs without the stand-in platform
(build-nostandin/) and runs its one test: each program stops when TV_HOST_ROOT is set.
JOBS sets the number of compile and test jobs (default: the number of cores).
One test: ctest --test-dir build -R 'StandinToolTest.UsageErrors' --output-on-failure
TXT
}
case "${1:-}" in -h|--help) usage; exit 0 ;; esac
[ $# -eq 0 ] || { echo "test.sh: unexpected word \"$1\" (see test.sh -h)" >&2; exit 2; }
top=$(cd "$(dirname "$0")/.." && pwd)
export JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
case "$JOBS" in
  ''|*[!0-9]*|0) echo "test.sh: JOBS must be a positive number, not \"$JOBS\"" >&2; exit 2 ;;
esac
"$top/scripts/setup.sh"
failed=()
for kind in normal sanitize; do
  echo "== $kind build"
  if ! "$top/scripts/build.sh" "$kind"; then
    failed+=("$kind (build)")
    continue
  fi
  dir="$top/build"; [ "$kind" = sanitize ] && dir="$top/build-sanitize"
  echo "== $kind tests"
  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$dir" --output-on-failure -j "$JOBS" || failed+=("$kind")
done
# The demo is the main job: it runs to its end on the normal build (which it finds built).
echo "== demo"
demo_log=$(mktemp "${TMPDIR:-/tmp}/tv-demo-XXXXXX")
if "$top/scripts/demo.sh" > "$demo_log" 2>&1; then
  echo "scripts/demo.sh ran to its end"
else
  echo "scripts/demo.sh failed; the end of its output:"
  tail -40 "$demo_log"
  failed+=("demo")
fi
rm -f "$demo_log"
# The normal build is RelWithDebInfo and the sanitizer build Debug; the other standard types
# optimise differently, and a warning (an error here) may come up in one of them only.
for type in Release MinSizeRel; do
  dir="$top/build-$(echo "$type" | tr '[:upper:]' '[:lower:]')"
  tests=ON
  [ "$type" = MinSizeRel ] && tests=OFF
  echo "== $type build (compile only)"
  if ! { cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DTV_BUILD_TESTS="$tests" \
           >/dev/null && cmake --build "$dir" --parallel "$JOBS"; }; then
    failed+=("$type (build)")
  fi
done
# The programs as they run on a real host: nothing of the stand-in platform is built or linked.
dir="$top/build-nostandin"
echo "== build without the stand-in platform"
if cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTV_STANDIN=OFF \
     >/dev/null && cmake --build "$dir" --parallel "$JOBS"; then
  ctest --test-dir "$dir" --output-on-failure --no-tests=error || failed+=("without the stand-in")
else
  failed+=("without the stand-in (build)")
fi
if [ ${#failed[@]} -gt 0 ]; then
  echo "Tests FAILED in: ${failed[*]}."
  exit 1
fi
echo "All tests passed in both builds and without the stand-in platform, the demo ran to its"
echo "end, and the Release and MinSizeRel builds compile."
