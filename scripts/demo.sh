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

say "Controller discovery: a second module at c1t6/c3t2 and an ordinary disk at c0t0 join it"
"$bin/standin" array create second "controller a id=SECONDA; controller b id=SECONDB" \
    "lun 0 owner=a; lun 1 owner=b; lun 2 owner=b" >/dev/null
"$bin/standin" array attach second "$host" a=c1t6 b=c3t2
"$bin/standin" array create plaindisk "controller a id=PLAIN1 vpd=plain product=ST19171W; lun 0" \
    >/dev/null
"$bin/standin" array attach plaindisk "$host" a=c0t0
echo "  \$ standin discover $host   (the library scans /dev/rdsk and questions each controller)"
"$bin/standin" discover "$host" | sed 's/^/    /'
echo "  The commands the scan sent to the first array and to the ordinary disk:"
"$bin/standin" array log demo | sed 's/^/    /'
"$bin/standin" array log plaindisk | sed 's/^/    /'

say "Its parameter file /etc/raid/vtparams"
sed 's/^/  /' "$host/etc/raid/vtparams"

say "System log of the host"
"$bin/standin" host syslog "$host" | sed 's/^/  /'

say "The failover driver's node /dev/Korvo/pexa (an emulated driver)"
"$bin/standin" pexa create "$host"
export TV_HOST_ROOT="$host"
# Runs one of the built programs on the demo host and shows its output and exit status.
run() {
    printf '  $ %s\n' "$*"
    set +e
    "$bin/$1" "${@:2}" 2>&1 | sed 's/^/    /'
    printf '    (exit status %d)\n' "${PIPESTATUS[0]}"
    set -e
}
run tvveil on
run tvveil sideways
run tvsetup /dev/Korvo/pexa mod1 1 0 5 3 0
run tvsetup /dev/Korvo/pexa mod1 3
run tvsetup /dev/Korvo/pexa mod2 3
run tvsetup /dev/Korvo/pexa
echo "  (the driver is told to fail the next probe with ENXIO)"
"$bin/standin" pexa arm "$host" 0x5221 -1 --errno ENXIO
run tvsetup /dev/Korvo/pexa
run tvsetup /dev/Korvo/missing
unset TV_HOST_ROOT

say "What the driver recorded"
"$bin/standin" pexa show "$host" | sed 's/^/  /'
