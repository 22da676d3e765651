#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-3.0-or-later
# run_png_example.sh WORK_DIR COMMAND...: makes a test picture with GEGL
# (WORK_DIR/in.png), runs COMMAND WORK_DIR/in.png WORK_DIR/out.png, and
# passes when out.png exists and a good share of its pixels differ from the
# input. The environment names the module (GEGL_PATH) and GEGL's own plug-ins
# (GEGL_PLUGINSDIR); MORVANE_PRELOAD, in sanitized builds, is preloaded into
# the hosts, which are not instrumented.
set -euo pipefail
work=$1; shift
rm -rf "$work"
mkdir -p "$work"
host() { LD_PRELOAD="${MORVANE_PRELOAD:-}" "$@"; }

host gegl -- gegl:checkerboard x=20 y=20 gegl:crop width=320 height=240 \
  gegl:png-save "path=$work/in.png" bitdepth=8
host "$@" "$work/in.png" "$work/out.png"
[ -s "$work/out.png" ] || { echo "FAIL: no $work/out.png" >&2; exit 1; }
GEGL_PATH=$GEGL_PLUGINSDIR /usr/bin/python3 "$(dirname "$0")/png_pixels_differ.py" \
  "$work/in.png" "$work/out.png" 0.1
