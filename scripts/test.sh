#!/usr/bin/env bash
# Builds and runs every test, in the normal build and under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
jobs=$(nproc 2>/dev/null || echo 2)
for kind in normal sanitize; do
  echo "== $kind build"
  "$top/scripts/build.sh" "$kind"
  dir="$top/build"; [ "$kind" = sanitize ] && dir="$top/build-sanitize"
  echo "== $kind tests"
  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$dir" --output-on-failure -j "$jobs"
done
echo "All tests passed in both builds."
