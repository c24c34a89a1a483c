#!/bin/sh
# Runs each program of the build without the stand-in platform with TV_HOST_ROOT set, as a user
# might on a real host: each must stop with exit status 1 and its one message on standard error,
# print nothing else and touch nothing, neither under the host root nor in its working directory.
# Operands: the paths of tvpoke, tvveil and tvsetup.
set -u
[ $# -eq 3 ] || { echo "usage: stop_on_host_root.sh TVPOKE TVVEIL TVSETUP" >&2; exit 2; }
work=$(mktemp -d "${TMPDIR:-/tmp}/tv-nostandin-XXXXXX") || exit 2
trap 'rm -rf "$work"' EXIT
# A directory that looks like a stand-in host, and an empty working directory.
root="$work/host"
mkdir -p "$root/.standin" "$root/etc/raid/bin" "$root/dev/Korvo" "$root/dev/rdsk" "$work/cwd"
printf 'virtual_time=1\n' > "$root/.standin/settings"
printf 'System_VtHomeDirectory = /etc/raid\n' > "$root/etc/raid/vtparams"
: > "$root/dev/Korvo/pexa"
snapshot() { (cd "$work" && find host cwd -printf '%p %y %s %m %T@\n' | LC_ALL=C sort); }
before=$(snapshot)
failed=0
check() {  # name, path, operands...; TV_HOST_ROOT is $hostroot
  name=$1 program=$2
  shift 2
  (cd "$work/cwd" && TV_HOST_ROOT="$hostroot" "$program" "$@" > "$work/out" 2> "$work/err")
  status=$?
  expected="$name: TV_HOST_ROOT is set, but this program has no stand-in platform; stopping"
  if [ "$status" -ne 1 ]; then
    echo "FAIL $name $*: exit status $status, not 1"; failed=1
  fi
  if [ "$(cat "$work/err")" != "$expected" ]; then
    echo "FAIL $name $*: standard error is not the one message:"; cat "$work/err"; failed=1
  fi
  if [ -s "$work/out" ]; then
    echo "FAIL $name $*: printed on standard output:"; cat "$work/out"; failed=1
  fi
  rm -f "$work/out" "$work/err"
  after=$(snapshot)
  if [ "$after" != "$before" ]; then
    echo "FAIL $name $*: files changed:"
    printf '%s\n' "$before" > "$work/.before"; printf '%s\n' "$after" > "$work/.after"
    diff "$work/.before" "$work/.after"; rm -f "$work/.before" "$work/.after"
    failed=1
    before=$after
  fi
}
hostroot=$root
check tvpoke "$1" scan
check tvveil "$2" on
check tvsetup "$3" /dev/Korvo/pexa
check tvsetup "$3" /dev/Korvo/pexa MOD 0
# A root holding control characters (an escape, a new line, a C1 CSI in UTF-8) changes nothing:
# the message does not quote it.
hostroot="$root$(printf '\033[31m\n\302\23331m')"
check tvpoke "$1" scan
check tvveil "$2" on
check tvsetup "$3" /dev/Korvo/pexa
# A program started by a link whose name holds control characters names itself with them as
# \xHH, so the message stays one line and puts the terminal in no other state.
mkdir "$work/links"
ln -s "$1" "$work/links/tv$(printf '\033')[31mpoke$(printf '\302\233')"
hostroot=$root
check 'tv\x1B[31mpoke\xC2\x9B' "$work/links/tv$(printf '\033')[31mpoke$(printf '\302\233')" scan
[ "$failed" -eq 0 ] && echo "tvpoke, tvveil and tvsetup stop on a host root, touching nothing"
exit "$failed"
