#!/usr/bin/env bash
# Installs what the build and the tests need when it is missing (Debian packages).
set -euo pipefail
case "${1:-}" in
  -h|--help) echo "usage: scripts/setup.sh   (installs g++, cmake, ninja, gencat, GoogleTest, sg3-utils, sdparm and strace when missing)"; exit 0 ;;
  "") ;;
  *) echo "setup.sh: unexpected word \"$1\" (see setup.sh -h)" >&2; exit 2 ;;
esac

need=()
command -v g++ >/dev/null || need+=(g++)
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v gencat >/dev/null || need+=(libc-bin)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
# The standard SCSI tools the tests decode the emulated array's replies with.
command -v sg_vpd >/dev/null || need+=(sg3-utils)
command -v sdparm >/dev/null || need+=(sdparm)
# The tracer the tests kill a command with at each of its system calls.
command -v strace >/dev/null || need+=(strace)

if [ ${#need[@]} -gt 0 ]; then
  echo "Installing: ${need[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${need[@]}"
fi
