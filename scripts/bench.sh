#!/usr/bin/env bash
# The start-up benchmark: time and SCSI commands of the library start-up for 1, 8, 32 and 64
# emulated modules on one stand-in host, with 0, 50 and 200 other hosts' LUN-lock lines, printed
# as a table.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh" normal >/dev/null
"$top/build/bin/startup_bench" "$@"
