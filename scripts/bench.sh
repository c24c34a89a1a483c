#!/usr/bin/env bash
# The benchmarks: time and SCSI commands of the library start-up for 1, 8, 32 and 64
# emulated modules on one stand-in host, with 0, 50 and 200 other hosts' LUN-lock lines, printed
# as a table; then the information records and the health check of every module; then the
# processor time of a timed identify of the stand-in tool.
set -euo pipefail
case "${1:-}" in
  -h|--help)
    echo "usage: scripts/bench.sh [--locks N,N,...] [--runs N] [MODULES...]"
    echo "  (lock-table lines of other hosts, default 0,50,200; runs per case, the median shown;"
    echo "   positive module counts, default 1 8 32 64)"
    echo "  then the timed-identify benchmark with its defaults (build/bin/identify_bench -h)"
    exit 0 ;;
esac
usage_error() { echo "bench.sh: $1 (see bench.sh -h)" >&2; exit 2; }
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  a=${args[i]}
  case "$a" in
    --locks)
      ((i + 1 < ${#args[@]})) || usage_error "--locks needs a list of line counts"
      case "${args[i + 1]}" in
        ''|*[!0-9,]*|,*|*,|*,,*) usage_error "--locks takes line counts separated by commas, not \"${args[i + 1]}\"" ;;
      esac
      i=$((i + 1)) ;;
    --runs)
      ((i + 1 < ${#args[@]})) || usage_error "--runs needs a number"
      case "${args[i + 1]}" in
        ''|*[!0-9]*|0*) usage_error "--runs takes a positive number, not \"${args[i + 1]}\"" ;;
      esac
      i=$((i + 1)) ;;
    ''|*[!0-9]*|0*) usage_error "a module count is a positive number, not \"$a\"" ;;
  esac
done
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh" normal >/dev/null
"$top/build/bin/startup_bench" "$@"
"$top/build/bin/identify_bench"
