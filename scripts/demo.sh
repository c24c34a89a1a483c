#!/usr/bin/env bash
# The demo: builds the system and runs the whole road on a fresh stand-in host with two emulated
# modules and an ordinary disk, then shows what happened.
set -euo pipefail
usage() {
  cat <<'TXT'
usage: scripts/demo.sh [--keep]
Builds the system (the first time takes about 2½ minutes on 8 cores, 8 on 2) and runs it on a new
stand-in host with two emulated arrays and an ordinary disk, explaining what each program did.
  --keep   keep the stand-in host and the arrays afterwards, and print how to look at them
JOBS sets the number of compile jobs (default: the number of cores).
TXT
}
keep=0
for word in "$@"; do
  case "$word" in
    -h|--help) usage; exit 0 ;;
    --keep) keep=1 ;;
    *) echo "demo.sh: unknown option \"$word\" (see demo.sh -h)" >&2; exit 2 ;;
  esac
done
top=$(cd "$(dirname "$0")/.." && pwd)
echo "Building the system (the first build takes about 2½ minutes on 8 cores, 8 on 2; later ones"
echo "take seconds)..."
"$top/scripts/setup.sh"
log=$(mktemp /tmp/tvdemo-build-XXXXXX)
# Progress: a line every twenty build steps, on standard error (how much there is to build
# depends on the build directory, and the demo's own text does not); the whole output only when
# the build fails.
if ! "$top/scripts/build.sh" normal 2>&1 | tee "$log" |
    awk -F'[][/]' '/^\[[0-9]+\/[0-9]+\]/ { if ($2 > 0 && ($2 % 20 == 0 || $2 == $3))
                    { printf "  built %d of %d steps\n", $2, $3 > "/dev/stderr"; fflush() } }'; then
  echo "The build failed:"
  tail -40 "$log"
  rm -f "$log"
  exit 1
fi
rm -f "$log"
bin="$top/build/bin"
export PATH="$bin:$PATH"
host=$(mktemp -d /tmp/tvdemo-XXXXXX)
export TV_ARRAYS_DIR=$(mktemp -d /tmp/tvdemo-arrays-XXXXXX)
if [ "$keep" = 0 ]; then
  trap 'rm -rf "$host" "$TV_ARRAYS_DIR"' EXIT
fi

say() { printf '\n== %s\n' "$*"; }
indent() { sed 's/^/    /'; }
# The notification script runs in the background: waits (at most five seconds) until the event
# lines the script kept hold PATTERN.
await_event() {
    for _ in $(seq 50); do
        standin events "$host" | grep -qE "$1" && return 0
        sleep 0.1
    done
}
# Shows standard input indented, or "(empty)" when there is none.
section() {
  local text
  text=$(cat)
  if [ -n "$text" ]; then printf '%s\n' "$text" | indent; else echo "    (empty)"; fi
}
# Runs one of the built programs on the demo host, says what its operands ask for, and shows its
# output and what its exit status means. Usage: run WHAT STATUS:MEANING PROGRAM ARGS...
run() {
  local what=$1 expected=${2%%:*} meaning=${2#*:}
  shift 2
  printf '  $ %s\n' "$*"
  printf '    # %s\n' "$what"
  set +e
  TV_HOST_ROOT="$host" "$@" 2>&1 | sed '/^$/d' | indent
  local rc=${PIPESTATUS[0]}
  set -e
  if [ "$rc" = "$expected" ]; then
    printf '    (exit status %d: %s)\n' "$rc" "$meaning"
  else
    printf '    (exit status %d; expected %d: %s)\n' "$rc" "$expected" "$meaning"
  fi
}
# The name the host's registry gave the module whose controller A has the identifier $1.
module_with() { standin modules "$host" | sed -n "s/^ *\([^ ]*\) .* A $1 .*/\1/p"; }
# The request log of an array with each command named: node, command, outcome.
named_requests() {
  standin array log "$1" | sed 's/ *\[.*\]$//' | awk '
    function hex(b,  i, n) {
      n = 0
      for (i = 1; i <= length(b); i++) n = n * 16 + index("0123456789abcdef", substr(b, i, 1)) - 1
      return n
    }
    function page(b) { return sprintf("0x%02X", hex(b)) }
    {
      split($0, parts, "  "); split(parts[2], cdb, " "); outcome = substr($0, index($0, "->"))
      op = cdb[1]; name = "opcode 0x" op
      if (op == "12") name = (cdb[2] == "01") ? "INQUIRY page " page(cdb[3]) : "INQUIRY (standard data)"
      else if (op == "5a") name = "MODE SENSE page " sprintf("0x%02X", hex(cdb[3]) % 64)
      else if (op == "55") name = "MODE SELECT"
      else if (op == "3c") name = "READ BUFFER " page(cdb[3])
      else if (op == "3b") name = "WRITE BUFFER " page(cdb[3])
      else if (op == "00") name = "TEST UNIT READY"
      printf "%-9s %-24s %s\n", $4, name, outcome
    }'
}

say "A stand-in host in $host, named demohost"
standin host create "$host" --hostname demohost
echo "  Its parameter file /etc/raid/vtparams (every parameter the programs read):"
section < "$host/etc/raid/vtparams"

say "Two emulated arrays and an ordinary disk on its buses, and the failover driver's node"
standin array create alpha >/dev/null
standin array attach alpha "$host" a=c1t5 b=c2t5
standin array create beta "controller a id=BETA0A; controller b id=BETA0B" \
    "drive 1:0; drive 1:1 state=failed; drive 1:2; drive 2:0 vendor=IBM" \
    "group 1 raid=5 drives=1:0,1:1,1:2; spare 2:0 for=1:1" \
    "lun 0 owner=a; lun 1 owner=b; lun 2 owner=b group=1 state=degraded" \
    "nvsram b $(printf '%0128d' 0)" >/dev/null
standin array attach beta "$host" a=c1t6 b=c3t2
standin array create plaindisk "controller a id=PLAIN1 vpd=plain product=ST19171W; lun 0" \
    >/dev/null
standin array attach plaindisk "$host" a=c0t0
standin pexa create "$host"
echo "  alpha: controllers A at c1t5, B at c2t5 (the default array: six drives, three LUNs)"
echo "  beta:  controllers A at c1t6, B at c3t2 (LUN 0 on A, LUNs 1 and 2 on B; drive [1,1]"
echo "         of LUN 2's group failed, the hot spare [2,0] stands in for it)"
echo "  an ordinary disk at c0t0, and /dev/Korvo/pexa"

say "tvpoke starts the library and signals the failover daemon to rescan"
run "start the library (scan, registry, labels), then send the daemon signal 8, \"scan\"" \
    "0:the signal was delivered" tvpoke scan
echo "  The commands its start-up sent to alpha (request log: node, command, outcome):"
named_requests alpha | section
echo "  Start-up found the arrays, paired their controllers into modules, wrote the master"
echo "  module file and the labels, and primed the change time stamps."
echo "  The master module file /etc/raid/mnf (a line per module, fields separated by \"~\"):"
section < "$host/etc/raid/mnf"
echo "  The label each array now carries (buffer 0xEF):"
for a in alpha beta; do
    printf '    %s: %s\n' "$a" "$(standin array show "$a" | sed -n 's/^ *module label: //p')"
done
echo "  The change time-stamp ring file: $(stat -c %s "$host/etc/raid/timestamps") bytes" \
    "(records are written only when a label cannot carry a change)"
echo "  The modules as a registry build on this host lists them:"
standin modules "$host" | section
first=$(standin modules "$host" | awk 'NR == 2 {print $1}')
echo "  Controller A of $first, as the library's controller record describes it:"
standin controller "$host" "$first.a" | section

say "A LUN's record as the library fills it (beta's LUN 2, degraded, owned by B)"
beta=$(module_with BETA0A)
standin lun "$host" "$beta:2" | section

say "alpha's drive groups as the library numbers them: the hot spares, then the assigned groups"
alpha=$(standin modules "$host" | sed -n 's/^ *\([^ ]*\) .*(c1t5d0,.*/\1/p')
echo "  (an assigned group's free capacity is the array's answer to a trial select of its"
echo "  LUN page, which changes nothing)"
for n in 0 1 2; do
    standin group "$host" "$alpha" "$n" | section
done

say "A module's record and the health check's questions about it ($first, the default array)"
echo "  The NVSRAM definition file /etc/raid/nvsram/default.def (offset, mask, value, description):"
mkdir -p "$host/etc/raid/nvsram"
printf '# NVSRAM bits the site requires\n2b 02 02 write cache mirroring\n' \
    > "$host/etc/raid/nvsram/default.def"
section < "$host/etc/raid/nvsram/default.def"
echo "  Groups are numbered unassigned drives first (none here), then hot spares (group 0), then"
echo "  the assigned groups; components are the entries of the component status page 0x2D:"
standin module "$host" "$first" | section
echo "  With controller B of $first silent (a fault armed on the array), the module is degraded:"
echo "  state 1 and a failed data path, B's NVSRAM cannot be read, the module is not failed:"
standin array fault alpha arm gone controller=b always
standin module "$host" "$first" | section
standin array fault alpha clear

say "An NVSRAM byte changed, found and repaired; firmware files judged before a download"
echo "  Byte 0x2b of beta's controller B lost its write cache mirroring bit; the check against"
echo "  default.def finds it, --repair writes the corrected image back (and reports an event):"
printf '  $ standin nvsram ROOT %s\n' "$beta"
standin nvsram "$host" "$beta" 2>/dev/null | section
printf '  $ standin nvsram ROOT %s --repair\n' "$beta"
standin nvsram "$host" "$beta" --repair 2>/dev/null | section
printf '  $ standin nvsram ROOT %s\n' "$beta"
standin nvsram "$host" "$beta" 2>/dev/null | section
echo "  The events the notification script kept (0x90000041 found, 0x90000043 corrected):"
await_event '~90000043~'
standin events "$host" | grep -E '~9000004[13]~' | section
echo "  The acceptance check of $first's controller model (firmware 03.01.02.05) for three files:"
for file in ap_20300 ap_30200 firmware.bin; do
  printf '  $ standin accept ROOT %s %s\n' "$first" "$file"
  # A refused file exits 1, so that "accept ... && download ..." stops there.
  set +e
  standin accept "$host" "$first" "$file" | section
  rc=${PIPESTATUS[0]}
  set -e
  if [ "$rc" = 0 ]; then echo "    (exit status 0: accepted)"; else echo "    (exit status $rc: refused)"; fi
done

say "New controller firmware for $first, downloaded offline"
echo "  A firmware file in S-record text (the emulated controllers check the image they receive):"
printf '  $ standin firmware ROOT /tmp/fw-3.2.0.7.srec 3.2.0.7 --srec --bytes 6000\n'
standin firmware "$host" /tmp/fw-3.2.0.7.srec 3.2.0.7 --srec --bytes 6000 | section
echo "  Firmware before:"
for c in a b; do standin controller "$host" "$first.$c" | grep -i 'firmware' | sed "s/^/$c: /"; done |
    section
printf '  $ standin download ROOT %s /tmp/fw-3.2.0.7.srec\n' "$first"
echo "  (each controller then resets; the library waits in steps of 10 s of the host's clock)"
standin download "$host" "$first" /tmp/fw-3.2.0.7.srec | section
echo "  Firmware after:"
for c in a b; do standin controller "$host" "$first.$c" | grep -i 'firmware' | sed "s/^/$c: /"; done |
    section

say "Drive records as the library fills them (beta: a failed drive and the hot spare in use)"
echo "  The failed drive [1,1] (location: SCSI id times 16 plus channel):"
standin drive "$host" "$beta%1:1" | section
echo "  The hot spare [2,0] standing in for it:"
standin drive "$host" "$beta%2:0" | section
echo "  A new drive goes into [1,1]; its group rebuilds onto it over 60 seconds of the host's clock,"
echo "  counted from the first command that sees it."
standin array drive beta 1:1 replace --rebuild 60

say "Reconstruction progress, and a drive group expanded while its LUNs stay on line"
echo "  beta's LUN 2 is being rebuilt onto the new drive [1,1] (percent done, or what it waits for):"
standin group progress "$host" "$beta" | section
echo "  The new drive [1,1]:"
standin drive "$host" "$beta%1:1" | section
standin array create gamma "controller a id=GAMMA0A; controller b id=GAMMA0B; drives 1-2:0-2" \
    "group 1 raid=5 drives=1:0,2:0,1:1 modify-seconds=60" \
    "lun 0 owner=a group=1 size=2GB; lun 1 owner=b group=1 size=2GB" >/dev/null
standin array attach gamma "$host" a=c4t5 b=c5t5
gamma=$(module_with GAMMA0A)
echo "  A new array, gamma: a RAID 5 group of three drives (group 1; group 0 is the unassigned"
echo "  drives [1,2] [2,1] [2,2]):"
standin group "$host" "$gamma" 1 | grep -E '^ *(LUNs|drives|RAID|capacity)' | section
echo "  Drives [1,2] and [2,1] join it; the array takes 60 seconds of the host's clock and the"
echo "  tool looks at the progress of LUN 0 every 5, then shows the group:"
standin group expand "$host" "$gamma" 1 1:2 2:1 | section

say "The enclosure of $first as its enclosure services pages show it, and a drive slot's identify"
echo "  The controller tray holds the fans, power supplies, sensor and batteries; each SCSI id of the"
echo "  drives makes a drive tray with a slot per channel and an ESM, whose tray number the tray map"
echo "  gives (four diagnostic pages read when their generation codes agree):"
standin enclosure "$host" "$first" | section
echo "  The identify indicator of drive [1,0] switched on; every host and controller now shows it:"
standin identify "$host" "$first%1:0" on | section
standin enclosure "$host" "$first" | grep "identify on" | section
standin identify "$host" "$first%1:0" off | section

say "The health check: $first healthy, and a new array delta with failures"
echo "  $first, the default array, has no exception:"
standin health "$host" "$first" | section
standin array create delta "controller a id=DELTAA features=4; controller b id=DELTAB features=4" \
    "drives 1-2:0; drive 1:1; drive 2:1 state=failed; drive 3:0 state=failed; drive 3:1 state=failed" \
    "group 1 raid=1 drives=1:0,2:0; group 2 raid=1 drives=1:1,2:1; ses trays=4,9" \
    "component fan status=1; component fan; component power ses=5; component power" \
    "component battery controller=a; component battery controller=b status=2" \
    "lun 0 group=1 owner=a; lun 1 group=2 owner=b state=degraded" >/dev/null
standin array attach delta "$host" a=c6t5 b=c7t5
standin array fault delta arm check controller=a opcode=0 key=4 asc=0x40 ascq=0x81 always \
    >/dev/null
delta=$(module_with DELTAA)
echo "  delta ($delta, with enclosure services): both drives of channel 3 failed, a drive of"
echo "  LUN 1's group failed (LUN 1 degraded), a fan failed, a power supply is not installed,"
echo "  B's cache battery needs attention, and A's TEST UNIT READY reports its RPA memory failed:"
standin health "$host" "$delta" | section
standin array fault delta clear >/dev/null

say "Drives of $first identified for a few seconds of the host's clock"
echo "  These controllers identify a drive by keeping it busy: one 1000-block VERIFY per drive and"
echo "  pass, and one more to the last drive when the caller stops it; a LUN's drives by VERIFY"
echo "  commands of its stripe to the LUN, a cycle a second:"
standin identify "$host" "$first" drives 1:0 2:1 --seconds 3 | section
standin identify "$host" "$first" lun 0 --seconds 3 | section

say "The controller pair of $first: balance the LUNs, fail controller B, revive it"
echo "  Drive groups go to A, B, A, ... with all their LUNs; both controllers become active:"
standin pair "$host" "$first" balance | section
echo "  Failing B through A: A takes every LUN and B stops answering (its page is saved first):"
standin pair "$host" "$first" fail b | section
echo "  Reviving B: A asks for it, the library polls every 20 seconds of the host's clock until B"
echo "  answers (the emulated B comes back after 30) and the failover driver sees both paths of"
echo "  its first LUN (tvsetup gives the driver that path first), then restores the distribution"
echo "  after 15:"
TV_HOST_ROOT="$host" tvsetup /dev/Korvo/pexa "$first" 0 0 5 0 0 >/dev/null
standin pair "$host" "$first" revive b --restore | section

say "A controller's force-quiescence option, and beta reset to its base configuration"
echo "  Force quiescence is an option of each controller, kept in its page 0x2C:"
standin quiesce "$host" "$beta.b" on | indent
standin quiesce "$host" "$beta.a" | indent
standin quiesce "$host" "$beta.b" off | indent
echo "  The reset secures every LUN (exclusive opens and LUN locks), writes \"CLEAR\" into"
echo "  controller A's page 0x2C, waits 60 seconds on the host's clock and releases the LUNs:"
standin reset "$host" "$beta" | indent
echo "  What beta holds now (every LUN, drive group and hot spare gone; the drives stay):"
standin array show beta | grep -E '^ *(LUNs|drives):' | section
echo "  Controller A of $beta as the library's controller record now describes it:"
standin controller "$host" "$beta.a" | grep -E '^ *(state|LUNs|groups)' | section

say "The texts a front end shows for an event notification (ASC and ASCQ of its event line)"
echo "  Changed operating conditions, a write error (selector \"16\") and a pair no row knows:"
standin aen "$host" 3F8E | indent
standin aen "$host" 0C00 16 | indent
standin aen "$host" 1234 | indent

say "Planning a new drive group on beta's free drives"
echo "  The options by RAID level and drive count over the unassigned drives (group 0), with the"
echo "  capacity a group over them would hold, and the LUNs the module can still take:"
standin plan "$host" "$beta" | section
echo "  A drive list checked for RAID 5 (two drives on channel 1) and for RAID 1:"
standin validdrives "$host" "$beta" 5 1:0 1:1 2:0 | section
standin validdrives "$host" "$beta" 1 1:0 2:0 | section

say "LUN operations on another array, epsilon: segment sizes, a segment-size change, tuning, deletion"
standin array create epsilon "controller a id=EPSIL0A; controller b id=EPSIL0B; drives 1-2:0-2
capability a words=0x81100200; capability b words=0x81100200
group 1 raid=5 drives=1:0,2:0,1:1; group 2 raid=1 drives=2:1,1:2
lun 0 group=1 owner=a segment=64; lun 1 group=1 owner=b; lun 2 group=2 owner=a" >/dev/null
standin array attach epsilon "$host" a=c4t3 b=c5t3
epsilon=$(module_with EPSIL0A)
echo "  The controllers offer segment sizes of 16 to 512 blocks in powers of two; LUN 0 has 64:"
printf '  $ standin lun segsizes ROOT %s 0\n' "$epsilon"
standin lun segsizes "$host" "$epsilon" 0 | section
echo "  The array changes the size while the LUN stays on line (60 seconds of the host's clock),"
echo "  the tool showing the progress the library reads every 10 seconds:"
printf '  $ standin lun segment ROOT %s 0 128\n' "$epsilon"
standin lun segment "$host" "$epsilon" 0 128 | section
echo "  A size off the controllers' ladder is refused by the array (0x91/0x53):"
printf '  $ standin lun segment ROOT %s 1 48\n' "$epsilon"
{ standin lun segment "$host" "$epsilon" 1 48 2>&1 || true; } | section
echo "  LUN 1 tuned: the fastest rebuild rate, the write cache off, cache flag B on:"
printf '  $ standin lun tune ROOT %s 1 --rate 4 --write-cache off --cache-b on\n' "$epsilon"
standin lun tune "$host" "$epsilon" 1 --rate 4 --write-cache off --cache-b on | section
standin lun "$host" "$epsilon:1" | grep -E '^ *(rebuild rate|cache)' | section
echo "  LUN 2 deleted; its drive group goes with it and neither controller lists it any more:"
printf '  $ standin lun delete ROOT %s 2\n' "$epsilon"
standin lun delete "$host" "$epsilon" 2 | section
standin pair "$host" "$epsilon" show | section
standin array show epsilon | grep -E '^ *(LUNs|drives):' | section

say "tvpoke again, an unknown keyword, and tvveil and tvsetup talking to the driver"
run "send the daemon signal 10, \"print\" (the daemon prints its state)" \
    "0:the signal was delivered" tvpoke print
run "\"restart\" is no signal name" "0:the usage is printed; the exit status does not tell" \
    tvpoke restart
run "hide the plain disk paths from the driver (request 0x5281)" "0:done" tvveil on
run "\"sideways\" is neither on nor off" "1:wrong usage" tvveil sideways
run "add module mod1's path: module number 1, bus 0, target 5, LUN 3, fifth field 0" \
    "0:the driver took the path" tvsetup /dev/Korvo/pexa mod1 1 0 5 3 0
run "ask the driver for module mod1, LUN 3" "0:found; module:LUN:bus:target" \
    tvsetup /dev/Korvo/pexa mod1 3
run "ask the driver for module mod2, LUN 3, which it does not know" "2:no such module path" \
    tvsetup /dev/Korvo/pexa mod2 3
run "only probe the driver node (request 0x5221)" "0:the driver answers" tvsetup /dev/Korvo/pexa
echo "  (the driver is told to fail the next probe, request 0x5221, with ENXIO)"
standin pexa arm "$host" 0x5221 -1 --errno ENXIO
run "probe the driver node again" "3:the probe failed" tvsetup /dev/Korvo/pexa
run "probe a node that does not exist" "1:no driver node there" tvsetup /dev/Korvo/missing

say "What the failover driver received"
driver=$(standin pexa show "$host")
# The state in a few lines; the full list of requests is in "standin pexa show".
echo "$driver" | sed -n '/^daemon signals/p; /^hiding/p; /^module paths/,/^renames/p' | sed '$d' |
    sed '/^daemon signals/{s/\b1\b/1 (kill_tvdaemon)/g; s/\b8\b/8 (scan)/g; s/\b9\b/9 (unfail)/g;
         s/\b10\b/10 (print)/g; s/\b11\b/11 (kill_restart)/g}' | section
printf '    requests answered: %s (daemon signals go through 0x5206; every start-up also asks\n' \
    "$(echo "$driver" | sed -n '/^requests:/,$p' | grep -c '0x')"
echo "    0x520B whether the driver is installed, once per device the scan opens)"

say "Events the notification script received"
await_event 'Deleted LUN 2'
events=$(standin events "$host")
if [ -n "$events" ]; then
    echo "$events" | cut -c1-150 | indent
else
    echo "    (empty: no command failed with sense data on this road)"
fi

say "System log of the host"
echo "  Every error message a program prints also goes to the system log, under the program's name:"
syslog=$(standin host syslog "$host")
if [ -n "$syslog" ]; then
    echo "$syslog" | indent
else
    echo "    (empty: no program printed an error on this road)"
fi

if [ "$keep" = 1 ]; then
  say "The host and the arrays are kept"
  echo "  Look at them with, for example:"
  echo "    export TV_ARRAYS_DIR=$TV_ARRAYS_DIR PATH=$bin:\$PATH"
  echo "    standin array list; standin array show alpha; standin array log alpha"
  echo "    standin modules $host; standin pexa show $host; standin host syslog $host"
  echo "    TV_HOST_ROOT=$host tvpoke scan"
  echo "  Remove them with: rm -rf $host $TV_ARRAYS_DIR"
fi
