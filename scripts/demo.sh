#!/usr/bin/env bash
# The demo: builds the system and runs the whole road on a fresh stand-in host with two emulated
# modules and an ordinary disk, then shows what happened.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh" normal >/dev/null
bin="$top/build/bin"
host=$(mktemp -d /tmp/tvdemo-XXXXXX)
export TV_ARRAYS_DIR=$(mktemp -d /tmp/tvdemo-arrays-XXXXXX)
trap 'rm -rf "$host" "$TV_ARRAYS_DIR"' EXIT

say() { printf '\n== %s\n' "$*"; }
indent() { sed 's/^/    /'; }
# Runs one of the built programs on the demo host and shows its output and exit status.
run() {
    printf '  $ %s\n' "$*"
    set +e
    TV_HOST_ROOT="$host" "$bin/$1" "${@:2}" 2>&1 | indent
    printf '    (exit status %d)\n' "${PIPESTATUS[0]}"
    set -e
}

say "A stand-in host in $host, named demohost"
"$bin/standin" host create "$host" --hostname demohost \
    --param System_CatalogLanguage=101 --param Notify_LogName=vtlog.log \
    --param Viewer_Log_Opened=vtlog.open --param System_NamefileDirPath=mnf \
    --param System_NametempDirPath=nametmp --param System_LunlocksDirPath=lunlocks \
    --param System_TimestampDirPath=timestamps --param System_MaxControllers=16 \
    --param System_MaxLunsPerController=32 --param System_MaxSCSIid=15 \
    --param System_MaxHostAdapters=16
echo "  Its parameter file /etc/raid/vtparams:"
indent < "$host/etc/raid/vtparams"

say "Two emulated arrays and an ordinary disk on its buses, and the failover driver's node"
"$bin/standin" array create alpha >/dev/null
"$bin/standin" array attach alpha "$host" a=c1t5 b=c2t5
"$bin/standin" array create beta "controller a id=BETA0A; controller b id=BETA0B" \
    "drives 1:0-2; group 1 raid=5 drives=1:0,1:1,1:2" \
    "lun 0 owner=a; lun 1 owner=b; lun 2 owner=b group=1 state=degraded" >/dev/null
"$bin/standin" array attach beta "$host" a=c1t6 b=c3t2
"$bin/standin" array create plaindisk "controller a id=PLAIN1 vpd=plain product=ST19171W; lun 0" \
    >/dev/null
"$bin/standin" array attach plaindisk "$host" a=c0t0
"$bin/standin" pexa create "$host"
echo "  alpha: controllers A at c1t5, B at c2t5 (the default array: six drives, three LUNs)"
echo "  beta:  controllers A at c1t6, B at c3t2 (LUN 0 on A, LUNs 1 and 2 on B)"
echo "  an ordinary disk at c0t0, and /dev/Korvo/pexa"

say "tvpoke starts the library and signals the failover daemon to rescan"
run tvpoke scan
echo "  The commands its start-up sent to alpha (request log: node, CDB, outcome):"
"$bin/standin" array log alpha | sed 's/ *\[.*\]$//' | indent
echo "  Start-up found the arrays, paired their controllers into modules, wrote the master"
echo "  module file and the labels, and primed the change time stamps."
echo "  The master module file /etc/raid/mnf (a line per module, fields separated by \"~\"):"
indent < "$host/etc/raid/mnf"
echo "  The label each array now carries (buffer 0xEF):"
for a in alpha beta; do
    printf '    %s: %s\n' "$a" "$("$bin/standin" array show "$a" | sed -n 's/^ *module label: //p')"
done
echo "  The change time-stamp ring file: $(stat -c %s "$host/etc/raid/timestamps") bytes" \
    "(records are written only when a label cannot carry a change)"
echo "  The modules as a registry build on this host lists them:"
"$bin/standin" modules "$host" | indent

say "A LUN's record as the library fills it (beta's LUN 2, degraded, owned by B)"
beta=$("$bin/standin" modules "$host" | sed -n 's/^ *\([^ ]*\) .* A BETA0A .*/\1/p')
"$bin/standin" lun "$host" "$beta:2" | indent

say "tvpoke again, an unknown keyword, and tvveil and tvsetup talking to the driver"
run tvpoke print
run tvpoke restart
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

say "What the failover driver received"
driver=$("$bin/standin" pexa show "$host")
# The state in a few lines; the full list of requests is in "standin pexa show".
echo "$driver" | sed -n '/^daemon signals/p; /^hiding/p; /^module paths/,/^renames/p' | sed '$d' | indent
printf '    requests answered: %s (daemon signals go through 0x5206; every start-up also asks\n' \
    "$(echo "$driver" | sed -n '/^requests:/,$p' | grep -c '0x')"
echo "    0x520B whether the driver is installed, once per device the scan opens)"

say "Events the notification script received"
events=$("$bin/standin" events "$host")
if [ -n "$events" ]; then
    echo "$events" | cut -c1-150 | indent
else
    echo "    (none: no command failed with sense data on this road)"
fi

say "System log of the host"
"$bin/standin" host syslog "$host" | indent
