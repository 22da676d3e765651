#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-3.0-or-later
# Checks that the leak checker of the tests still sees a leak made while GEGL
# loads modules, beside morvane.so:
#   1. with the clean probe module, leak_probe exits 0 (GEGL's own start-up
#      and morvane.so's loading leave nothing the suppressions let through);
#   2. with the probe module that loses a block of 173 bytes in its
#      registration, it exits non-zero with LeakSanitizer's report of it.
# GEGL unloads a module once its types are registered, so the frames of the
# probe's own functions have no names by the time the report is written: the
# block is known by its size.
# Usage: check_planted_leak.sh LEAK_PROBE CLEAN_PROBE PLANTED_PROBE MORVANE_SO
#                              GEGL_PLUGINSDIR
set -uo pipefail
probe=$1 clean=$2 planted=$3 morvane=$4 gegl_plugins=$5

work=$(mktemp -d "${TMPDIR:-/tmp}/morvane-leak-check.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT

# Only the leak checker's own settings: abort_on_error would turn its exit
# into a signal, and outside settings could name other suppressions.
export ASAN_OPTIONS=detect_leaks=1
unset LSAN_OPTIONS

run_probe() { # NAME PROBE_MODULE
  mkdir -p "$work/$1"
  ln -s "$morvane" "$work/$1/morvane.so"
  ln -s "$2" "$work/$1/probe.so"
  GEGL_PATH="$work/$1:$gegl_plugins" "$probe" >"$work/$1.log" 2>&1
}

run_probe clean "$clean"
rc=$?
if [ "$rc" -ne 0 ]; then
  echo "FAIL: with the clean probe module leak_probe exited $rc:" >&2
  cat "$work/clean.log" >&2
  exit 1
fi

run_probe planted "$planted"
rc=$?
failed=0
if [ "$rc" -eq 0 ]; then
  echo "FAIL: the planted leak went unreported (leak_probe exited 0)" >&2
  failed=1
fi
for want in "ERROR: LeakSanitizer: detected memory leaks" "Direct leak of 173 byte(s) in 1 object(s)"; do
  if ! grep -qF "$want" "$work/planted.log"; then
    echo "FAIL: the report lacks '$want'" >&2
    failed=1
  fi
done
if [ "$failed" -ne 0 ]; then
  cat "$work/planted.log" >&2
  exit 1
fi
echo "the planted leak is reported (exit $rc); the clean run exits 0"
