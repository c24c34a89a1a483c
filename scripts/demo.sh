#!/usr/bin/env bash
# The demo: builds the system and runs it on a fresh stand-in host, then shows what happened.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh" normal >/dev/null
bin="$top/build/bin"
host=$(mktemp -d /tmp/tvdemo-XXXXXX)
trap 'rm -rf "$host"' EXIT

say() { printf '\n== %s\n' "$*"; }

say "A stand-in host in $host"
"$bin/standin" host create "$host" --hostname demohost
(cd "$host" && find . -path ./.standin -prune -o -print | sort | sed 's|^\./|  /|; /^\.$/d')

say "Its parameter file /etc/raid/vtparams"
sed 's/^/  /' "$host/etc/raid/vtparams"

say "System log of the host"
"$bin/standin" host syslog "$host" | sed 's/^/  /'
