#!/usr/bin/env bash
# Builds the project.
set -euo pipefail
usage() {
  cat <<'TXT'
usage: scripts/build.sh [normal|sanitize]   (default: normal)
  normal    optimised build with debug information, in build/
  sanitize  debug build under AddressSanitizer and UndefinedBehaviorSanitizer, in build-sanitize/
JOBS sets the number of compile jobs (default: CMAKE_BUILD_PARALLEL_LEVEL, else the number of
cores).
TXT
}
case "${1:-}" in -h|--help) usage; exit 0 ;; esac
[ $# -le 1 ] || { echo "build.sh: one build kind at most (see build.sh -h)" >&2; exit 2; }
top=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-normal}
case "$kind" in
  normal) dir="$top/build"; extra=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  sanitize) dir="$top/build-sanitize"; extra=(-DCMAKE_BUILD_TYPE=Debug -DTV_SANITIZE=ON) ;;
  *) echo "build.sh: unknown build kind \"$kind\" (see build.sh -h)" >&2; exit 2 ;;
esac
jobs=${JOBS:-${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}}
case "$jobs" in
  ''|*[!0-9]*|0) echo "build.sh: JOBS must be a positive number, not \"$jobs\"" >&2; exit 2 ;;
esac
cmake -S "$top" -B "$dir" -G Ninja "${extra[@]}" >/dev/null
cmake --build "$dir" --parallel "$jobs"
