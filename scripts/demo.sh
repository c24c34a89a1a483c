#!/usr/bin/env bash
# The demo: builds the system and runs it on a fresh stand-in host, then shows what happened.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh" normal >/dev/null
bin="$top/build/bin"
host=$(mktemp -d /tmp/tvdemo-XXXXXX)
export TV_ARRAYS_DIR=$(mktemp -d /tmp/tvdemo-arrays-XXXXXX)
trap 'rm -rf "$host" "$TV_ARRAYS_DIR"' EXIT

say() { printf '\n== %s\n' "$*"; }

say "A stand-in host in $host"
"$bin/standin" host create "$host" --hostname demohost
(cd "$host" && find . -path ./.standin -prune -o -print | sort | sed 's|^\./|  /|; /^\.$/d')

say "A default emulated array, attached at c1t5 (controller A) and c2t5 (controller B)"
"$bin/standin" array create demo >/dev/null
"$bin/standin" array attach demo "$host" a=c1t5 b=c2t5
"$bin/standin" array show demo | sed 's/^/  /'

say "Its parameter file /etc/raid/vtparams"
sed 's/^/  /' "$host/etc/raid/vtparams"

say "System log of the host"
"$bin/standin" host syslog "$host" | sed 's/^/  /'
