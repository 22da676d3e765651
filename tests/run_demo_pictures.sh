#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-3.0-or-later
# run_demo_pictures.sh BUILD_DIR: the demo's picture step on a built tree;
# passes when every picture is written, the warped results and the lattice
# preview differ from the input, and the cubic warp differs from the nearest. Works in a temporary folder outside the
# build tree: GEGL reads every *.json under GEGL_PATH as an operation, and
# the demo writes params.json.
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$here/../examples/demo/make_pictures.sh" "$build" "$work"
for f in input.png params.json warped.png warped-cubic.png preview.png side-by-side.png samplers.png; do
  [ -s "$work/$f" ] || { echo "FAIL: no $work/$f" >&2; exit 1; }
done
for f in warped.png warped-cubic.png preview.png; do
  GEGL_PATH=$GEGL_PLUGINSDIR /usr/bin/python3 "$here/png_pixels_differ.py" \
    "$work/input.png" "$work/$f" 0.1
done
GEGL_PATH=$GEGL_PLUGINSDIR /usr/bin/python3 "$here/png_pixels_differ.py" \
  "$work/warped.png" "$work/warped-cubic.png" 0.05
