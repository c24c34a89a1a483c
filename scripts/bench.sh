#!/usr/bin/env bash
# The start-up benchmark: time and SCSI commands of the library start-up for 1, 8, 32 and 64
# emulated modules on one stand-in host, with 0, 50 and 200 other hosts' LUN-lock lines, printed
# as a table; then the information records and the health check of every module.
set -euo pipefail
case "${1:-}" in
  -h|--help)
    echo "usage: scripts/bench.sh [MODULES...]   (positive module counts; default 1 8 32 64)"
    exit 0 ;;
esac
for n in "$@"; do
  case "$n" in
    ''|*[!0-9]*|0*) echo "bench.sh: a module count is a positive number, not \"$n\" (see bench.sh -h)" >&2; exit 2 ;;
  esac
done
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh" normal >/dev/null
"$top/build/bin/startup_bench" "$@"
