#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-3.0-or-later
# gimp_batch_test.sh PLUGIN MODULE OUT_DIR
# GIMP 2.10 in batch mode (no display) with the built plug-in and module in
# a private home. One GIMP session loads pictures, calls
# plug-in-morvane-pin-warp the way Script-Fu scripts call it, and exports
# PNGs; each is compared byte for byte (RGBA, 8 bits) with the gegl
# command's output for the same text and picture:
#   - pins that move, hold, turn and scale, with the border pinned;
#   - a layer without alpha (the plug-in adds it: holes are transparent);
#   - RUN-WITH-LAST-VALS with an empty text repeats the previous warp;
#   - a rectangular selection: the warp inside it, the picture outside;
#   - a channel, which cannot take alpha: holes become 0;
#   - a 32-bit linear float image: the plug-in renders on GIMP's own
#     format; converted back to 8 bits it is the gegl command's picture;
#   - texts with bad values, one no JSON at all, one JSON with wrong values:
#     GIMP does not crash, the picture is the gegl command's, and whatever
#     the module warns of reaches GIMP's messages;
#   - cubic sampling, on an untagged picture and on one tagged with sRGB,
#     gAMA and cHRM chunks, within 1 of 255 on a few pixels (at most 0.1 %).
#     Two causes, both outside the plug-in: the interpolating renderer works
#     in "RGBA float" and converts back, and babl picks its conversion paths
#     per process by measuring them when its cache (babl-fishes) is empty, so
#     two runs of the gegl command alone, each with an empty cache, already
#     differ by 1 on a pixel or two; and GIMP reads the sRGB chunk as its
#     built-in sRGB where GEGL's png-load makes a space of the gamma and the
#     primaries, and the operation interpolates in the input's own space.
#     Nearest sampling copies pixels and is exact everywhere.
# Exits 77 when gimp is not installed (the test is then skipped).
set -euo pipefail
plugin=$1 module=$2 out=$3
here=$(cd "$(dirname "$0")" && pwd)
command -v gimp >/dev/null || { echo "gimp is not installed: skipped"; exit 77; }
command -v gegl >/dev/null || { echo "the gegl command is not installed: skipped"; exit 77; }
# shellcheck source=gimp_env.sh
. "$here/gimp_env.sh" "$out" "$plugin" "$module"
png=$here/png_tool.py
fail() { echo "FAIL: $*" >&2; exit 1; }

"$png" make "$out/in.png" 200 150 rgba
"$png" make "$out/rgb.png" 200 150 rgb
"$png" make "$out/tagged.png" 200 150 rgba-tagged

warp='{"cols": 10, "rows": 8, "pin_edge": 1, "pins_flat": [100, 75, 18, -12, 60, 40, 0, 0, 150, 110, -8, 6], "pin_rot": [0, 0, 0.4], "pin_scale": [1, 1, 1.2]}'
# One hard pin: the whole lattice moves 25 pixels right, the left columns
# become holes.
cubic=${warp%\}}', "sampler": "cubic"}'
shift='{"cols": 4, "rows": 4, "pins_flat": [100, 75, 25, 0]}'
# Well-formed, but out of range, of the wrong kinds, an unknown key.
wrong='{"cols": 100000, "rows": -3, "pin_edge": true, "rotate_on": "yes", "pins_flat": [100, 75, 18, -12, 5], "pin_scale": [0], "mask_flat": [1, 2], "Cols": 4, "sampler": "bogus"}'
# Out of range, wrong kinds, not a number, unknown keys, unclosed.
bad='{"cols": 100000, "rows": -3, "pin_edge": true, "rotate_on": "yes", "pins_flat": [1e39, nan, 5, 5, 10, 10, 1e38, -1e38, 3], "pin_scale": [0, -1], "mask_flat": [1, 2], "verts_flat": [1, 2, 3], "unknown_key": 7, "sampler": "bogus"'

W=$(scheme_string "$warp") S=$(scheme_string "$shift") B=$(scheme_string "$bad")
R=$(scheme_string "$wrong")
C=$(scheme_string "$cubic")
o() { scheme_string "$out/$1"; }

script="(begin
  (define (load path) (car (gimp-file-load RUN-NONINTERACTIVE path path)))
  (define (active img) (car (gimp-image-get-active-drawable img)))
  (define (save img drw path)
    (file-png-save2 RUN-NONINTERACTIVE img drw path path 0 9 0 0 0 0 0 0 1))
  (define (note path text) (call-with-output-file path (lambda (port) (display text port))))
  (define (warp in out mode text)
    (let* ((img (load in)) (drw (active img))
           (ret (car (plug-in-morvane-pin-warp mode img drw text))))
      (save img drw out)
      (gimp-image-delete img)
      ret))
  (note $(o returned.txt) (warp $(o in.png) $(o warp.png) RUN-NONINTERACTIVE $W))
  (warp $(o in.png) $(o last.png) RUN-WITH-LAST-VALS \"\")
  (warp $(o rgb.png) $(o rgb-warp.png) RUN-NONINTERACTIVE $W)
  (warp $(o in.png) $(o cubic.png) RUN-NONINTERACTIVE $C)
  (warp $(o tagged.png) $(o tagged-cubic.png) RUN-NONINTERACTIVE $C)
  (warp $(o tagged.png) $(o tagged-warp.png) RUN-NONINTERACTIVE $W)
  (warp $(o rgb.png) $(o rgb-shift.png) RUN-NONINTERACTIVE $S)
  (let* ((img (load $(o in.png))) (drw (active img)))
    (gimp-image-select-rectangle img CHANNEL-OP-REPLACE 40 30 100 80)
    (plug-in-morvane-pin-warp RUN-NONINTERACTIVE img drw $W)
    (gimp-selection-none img)
    (save img drw $(o selection.png))
    (gimp-image-delete img))
  (let* ((img (load $(o rgb.png)))
         (ch (car (gimp-channel-new img 200 150 \"c\" 100 '(0 0 0)))))
    (gimp-image-insert-channel img ch 0 0)
    (gimp-drawable-fill ch FILL-WHITE)
    (plug-in-morvane-pin-warp RUN-NONINTERACTIVE img ch $S)
    (note $(o channel.txt)
          (string-append (number->string (vector-ref (cadr (gimp-drawable-get-pixel ch 5 5)) 0))
                         \" \"
                         (number->string (vector-ref (cadr (gimp-drawable-get-pixel ch 150 75)) 0))))
    (gimp-image-delete img))
  (let* ((img (load $(o in.png))) (drw (active img)))
    (gimp-image-convert-precision img PRECISION-FLOAT-LINEAR)
    (plug-in-morvane-pin-warp RUN-NONINTERACTIVE img drw $W)
    (gimp-image-convert-precision img PRECISION-U8-GAMMA)
    (save img drw $(o float.png))
    (gimp-image-delete img))
  (warp $(o in.png) $(o bad.png) RUN-NONINTERACTIVE $B)
  (warp $(o in.png) $(o wrong.png) RUN-NONINTERACTIVE $R)
  (note $(o done.txt) \"done\"))"

start=$(date +%s)
status=0
# First, in the fresh home, last values that do not exist: an error and a
# message that says so (it also shows that the plug-in's messages reach
# GIMP's output in batch mode).
nolast="(let* ((img (car (gimp-file-load RUN-NONINTERACTIVE $(o in.png) $(o in.png)))))
  (catch #f (plug-in-morvane-pin-warp RUN-WITH-LAST-VALS img
                                      (car (gimp-image-get-active-drawable img)) \"\"))
  (gimp-image-delete img))"
run_gimp timeout 240 gimp -i -d -f -b "$nolast" -b "$script" -b '(gimp-quit 0)' >"$out/gimp.log" 2>&1 || status=$?
echo "GIMP ran $(($(date +%s) - start)) s, exit status $status"
[ "$status" -eq 0 ] || { cat "$out/gimp.log"; fail "GIMP exited with $status"; }
[ -f "$out/done.txt" ] || { cat "$out/gimp.log"; fail "the batch script did not finish"; }
if grep -E "CRITICAL|leaked|crashed|Segmentation|terminated" "$out/gimp.log"; then
  fail "GIMP reported trouble (above)"
fi
grep -q "Pin Warp: there is no previous warp to repeat." "$out/gimp.log" ||
  fail "no message for last values that do not exist"
grep -q "plug-in-morvane-pin-warp" "$mv_home/.config/GIMP/2.10/pluginrc" ||
  fail "GIMP did not register the procedure"
grep -q '"<Image>/Filters/Distorts"' "$mv_home/.config/GIMP/2.10/pluginrc" ||
  fail "the procedure is not in Filters > Distorts"

gegl_reference in.png ref-warp.png "$warp"
gegl_reference rgb.png ref-rgb-warp.png "$warp"
gegl_reference rgb.png ref-rgb-shift.png "$shift"
gegl_reference in.png ref-bad.png "$bad"
gegl_reference in.png ref-wrong.png "$wrong"
gegl_reference in.png ref-cubic.png "$cubic"
gegl_reference tagged.png ref-tagged-cubic.png "$cubic"
gegl_reference tagged.png ref-tagged-warp.png "$warp"

echo "last values before any run: refused with a message"
echo "pins, border pinned:";       "$png" compare "$out/ref-warp.png" "$out/warp.png" || fail "warp"
"$png" changed "$out/in.png" "$out/warp.png" 0.2 >/dev/null || fail "the warp changed too little"
[ "$(cat "$out/returned.txt")" = "$warp" ] || fail "the procedure did not return the text it applied"
echo "last values, empty text:";  "$png" compare "$out/ref-warp.png" "$out/last.png" || fail "last values"
echo "layer without alpha:";      "$png" compare "$out/ref-rgb-warp.png" "$out/rgb-warp.png" || fail "rgb"
echo "holes without alpha:";      "$png" compare "$out/ref-rgb-shift.png" "$out/rgb-shift.png" || fail "rgb shift"
[ "$("$png" pixel "$out/rgb-shift.png" 5 5)" = "0 0 0 0" ] || fail "a hole is not transparent"
echo "selection, inside:";        "$png" compare "$out/ref-warp.png" "$out/selection.png" 0 --rect 40 30 100 80 ||
  fail "inside the selection"
"$png" compare "$out/in.png" "$out/selection.png" 0 --outside 40 30 100 80 >/dev/null ||
  fail "outside the selection"
echo "selection, outside: unchanged"
[ "$(cat "$out/channel.txt")" = "0 255" ] || fail "channel: holes are not 0 ($(cat "$out/channel.txt"))"
echo "channel: hole 0, warped 255"
echo "linear float image:";       "$png" compare "$out/ref-warp.png" "$out/float.png" 1 ||
  fail "float image"
echo "cubic:";                    "$png" compare "$out/ref-cubic.png" "$out/cubic.png" 1 30 ||
  fail "cubic: more than 1 apart or on too many pixels"
"$png" compare "$out/warp.png" "$out/cubic.png" >/dev/null && fail "cubic sampling changed nothing"
echo "tagged picture, nearest:";  "$png" compare "$out/ref-tagged-warp.png" "$out/tagged-warp.png" ||
  fail "tagged, nearest"
echo "tagged picture, cubic:";    "$png" compare "$out/ref-tagged-cubic.png" "$out/tagged-cubic.png" 1 30 ||
  fail "tagged, cubic: more than 1 apart or on too many pixels"
echo "bad values, not JSON:";     "$png" compare "$out/ref-bad.png" "$out/bad.png" || fail "bad text"
echo "bad values, JSON:";         "$png" compare "$out/ref-wrong.png" "$out/wrong.png" || fail "wrong text"

# Every warning the module gives the gegl command for the bad texts reaches
# GIMP as a message of the plug-in. Byte offsets in them differ by one: the
# gegl command's value starts with a space. The gegl command runs in the C
# locale and prints "?" for the characters beyond ASCII that GIMP shows.
ascii() { perl -pe 's/[^\x00-\x7f]+/?/g; s/at byte [0-9]+/at byte N/g'; }
messages() { sed -n 's/^.*morvane-WARNING \*\*: [0-9:.]*: //p' "$@" | ascii; }
warnings=$(messages "$out/ref-bad.png.log" "$out/ref-wrong.png.log" | sort -u)
if [ -z "$warnings" ]; then
  echo "bad values: the module warns of nothing for these texts"
else
  grep -q "Pin Warp: the morvane module reports:" "$out/gimp.log" || fail "no message from the plug-in"
  shown=$(sed -n 's/^• //p' "$out/gimp.log" | ascii)
  while IFS= read -r w; do
    grep -qF -- "$w" <<<"$shown" || fail "warning not shown in GIMP: $w"
  done <<<"$warnings"
  echo "bad values: $(wc -l <<<"$warnings") warning(s), each shown as a GIMP message:"
  sed 's/^/  /' <<<"$warnings" | cut -c1-160
fi
echo "gimp batch checks passed"
