#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-3.0-or-later
# make_pictures.sh BUILD_DIR OUT_DIR: the pictures of the demo, from a built
# tree (the module and demo_lattice). All but the preview are made by the
# `gegl` command line host:
#   input.png         GEGL's checkerboard, grid and text over each other
#   params.json       the scene's params-json (written by demo_lattice)
#   preview.png       the solved lattice drawn by mv_render_preview
#   warped.png        input.png through custom:morvane with params.json
#   warped-cubic.png  the same warp with "sampler": "cubic"
#   side-by-side.png  input, warped and preview next to each other
#   samplers.png      a crop of warped.png and of warped-cubic.png, enlarged
set -euo pipefail
build=$(cd "$1" && pwd)
out=$2
mkdir -p "$out"
out=$(cd "$out" && pwd)

# GEGL_PATH replaces GEGL's module path: name the module's folder and GEGL's own.
GEGL_PATH="$build:$(pkg-config --variable=pluginsdir gegl-0.4)"
export GEGL_PATH
# A sanitized module needs its runtimes in the (uninstrumented) gegl host.
gegl_host() { LD_PRELOAD="${MORVANE_PRELOAD:-${LD_PRELOAD:-}}" gegl "$@"; }

gegl_host --exists custom:morvane ||
  { echo "custom:morvane not found in $build" >&2; exit 1; }

W=400 H=280
gegl_host -- \
  gegl:checkerboard x=40 y=40 color1='rgb(0.96,0.95,0.90)' color2='rgb(0.62,0.74,0.90)' \
  gegl:crop width=$W height=$H \
  gegl:over aux=[ gegl:grid x=40 y=40 line-width=2 line-height=2 \
                  line-color='rgb(0.05,0.10,0.35)' gegl:crop width=$W height=$H ] \
  gegl:over aux=[ gegl:text string=morvane font='Sans Bold' size=60 \
                  color='rgb(0.60,0.04,0.04)' gegl:translate x=68 y=100 ] \
  gegl:crop width=$W height=$H \
  gegl:png-save path="$out/input.png" bitdepth=8

"$build/examples/demo/demo_lattice" "$out/input.png" "$out/params.json" "$out/preview.png"

# The value starts with a space: a leading '{' would be read as keyframes.
gegl_host "$out/input.png" -- custom:morvane params-json=" $(cat "$out/params.json")" \
  gegl:png-save path="$out/warped.png" bitdepth=8

# The same warp through the cubic sampler: the text gains one key.
gegl_host "$out/input.png" -- custom:morvane \
  params-json=" $(sed '$ s/}[[:space:]]*$/, "sampler": "cubic"}/' "$out/params.json")" \
  gegl:png-save path="$out/warped-cubic.png" bitdepth=8

gap=12 top=40
frame=(gegl:color value='rgb(0.80,0.80,0.80)'
       gegl:crop width=$((3 * W + 4 * gap)) height=$((top + H + gap)))
add_panel() {  # add_panel INDEX FILE LABEL
  local x=$((gap + $1 * (W + gap)))
  frame+=(gegl:over aux=[ gegl:load "path=$2" gegl:translate x=$x y=$top ]
          gegl:over aux=[ gegl:text "string=$3" size=20 color='rgb(0.1,0.1,0.1)'
                          gegl:translate x=$x y=12 ])
}
add_panel 0 "$out/input.png" input
add_panel 1 "$out/warped.png" custom:morvane
add_panel 2 "$out/preview.png" mv_render_preview
gegl_host -- "${frame[@]}" gegl:convert-format "format=R'G'B' u8" \
  gegl:png-save "path=$out/side-by-side.png" bitdepth=8 compression=9

# Nearest against cubic: a crop where the warp turns and enlarges the
# letters, three times enlarged without smoothing.
CX=236 CY=96 CW=150 CH=104 Z=3
zoom=(gegl:color value='rgb(0.80,0.80,0.80)'
      gegl:crop width=$((2 * CW * Z + 3 * gap)) height=$((top + CH * Z + gap)))
add_zoom() {  # add_zoom INDEX FILE LABEL
  local x=$((gap + $1 * (CW * Z + gap)))
  zoom+=(gegl:over aux=[ gegl:load "path=$2" gegl:crop x=$CX y=$CY width=$CW height=$CH
                         gegl:translate x=$((-CX)) y=$((-CY))
                         gegl:scale-ratio x=$Z y=$Z sampler=nearest gegl:translate x=$x y=$top ]
         gegl:over aux=[ gegl:text "string=$3" size=20 color='rgb(0.1,0.1,0.1)'
                         gegl:translate x=$x y=12 ])
}
add_zoom 0 "$out/warped.png" '"sampler": "nearest" (the default)'
add_zoom 1 "$out/warped-cubic.png" '"sampler": "cubic"'
gegl_host -- "${zoom[@]}" gegl:convert-format "format=R'G'B' u8" \
  gegl:png-save "path=$out/samplers.png" bitdepth=8 compression=9

for f in input.png params.json warped.png warped-cubic.png preview.png side-by-side.png samplers.png; do
  echo "$out/$f"
done
