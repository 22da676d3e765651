#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-3.0-or-later
# gimp_dialog_test.sh PLUGIN MODULE OUT_DIR
# The dialog under Xvfb, driven with xdotool as a user would: GIMP opens a
# picture and calls plug-in-morvane-pin-warp RUN-INTERACTIVE; the test
# clicks a holding pin into the preview, presses on a second spot and drags
# it (which adds a pin there and moves it), types its rotation and scale,
# adds two more pins and removes them (Delete, Ctrl+click), takes
# screenshots, clicks OK
# and lets the script export the drawable. The procedure returns
# the pins it applied; the export must equal the gegl command's output for
# them, and the pins must be where the test put them. Then the script loads
# the picture again and repeats the warp with RUN-WITH-LAST-VALS, which
# must give the same picture.
# With MV_GIMP_VERSION=3.0 the same gestures drive GIMP 3's dialog
# (gimp3_dialog.py runs it from Python-Fu): OK keeps the warp as one
# custom:morvane filter on the layer, whose export must be the gegl
# command's for the returned text; a second run must open with those pins,
# and dragging one of them and OK must edit that filter in place (still one
# filter, the new text); last values then repeat the second text. On a
# filter whose text has no pins the dialog opens empty, says so, and OK
# adds a new filter above it.
# Needs Xvfb, xdotool, xwd and ImageMagick (scripts/install-deps.sh).
# Screenshots: OUT_DIR/dialog-start.png, dialog-pins.png, dialog-end.png
# (the whole screen) and dialog-window.png (the dialog alone, with the two
# pins and the rotation and scale typed).
set -euo pipefail
plugin=$1 module=$2 out=$3
here=$(cd "$(dirname "$0")" && pwd)
gimp3=
[ "${MV_GIMP_VERSION:-2.10}" = 3.0 ] && gimp3=1
gimp_command=gimp
[ -n "$gimp3" ] && gimp_command=gimp-3.0
for tool in "$gimp_command" gegl Xvfb xdotool xwd /usr/bin/convert; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed: skipped"; exit 77; }
done
# shellcheck source=gimp_env.sh
. "$here/gimp_env.sh" "$out" "$plugin" "$module"
png=$here/png_tool.py
fail() { echo "FAIL: $*" >&2; exit 1; }

# PIN_WARP_TEST_PICTURE: another picture (8-bit PNG) than the generated one;
# PIN_WARP_TEST_PIN_EDGE=1: tick "Pin the border" first (both for the
# README's screenshot). PIN_WARP_TEST_ALLOW_FOLDS=1: tick "Allow folds"
# first (the text must then say "fold_free": 0, else 1, beside
# "point_pins": 1). PIN_WARP_TEST_SELECTION="X Y W H": a rectangular
# selection while the dialog runs; the pins go on the lattice the dialog
# shows (over the selection's bounds when the module reads orig_x and
# orig_y, else over the whole drawable), and the result must be the gegl
# command's inside the selection and the picture itself outside.
if [ -n "${PIN_WARP_TEST_PICTURE:-}" ]; then
  cp "$PIN_WARP_TEST_PICTURE" "$out/in.png"
else
  "$png" make "$out/in.png" 300 225 rgba
fi
read -r W H <<<"$("$png" size "$out/in.png")"

# A display of our own: the first free number from 91 on.
display=91
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >"$out/xvfb.log" 2>&1 &
xvfb_pid=$!
gimp_pid=
mv_before_cleanup() {  # called by gimp_env.sh's exit trap
  [ -n "$gimp_pid" ] && kill "$gimp_pid" 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
}
export DISPLAY=":$display"
for _ in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done

shot() { xwd -root -silent | /usr/bin/convert xwd:- "$out/$1"; }
q() { scheme_string "$1"; }
sel=${PIN_WARP_TEST_SELECTION:-}
selection_call() {  # selection_call IMAGE-VARIABLE: the selection's Script-Fu call, if any
  [ -z "$sel" ] || printf '(gimp-image-select-rectangle %s CHANNEL-OP-REPLACE %s)' "$1" "$sel"
}
script="(let* ((img (car (gimp-file-load RUN-NONINTERACTIVE $(q "$out/in.png") $(q "$out/in.png"))))
               (drw (car (gimp-image-get-active-drawable img))))
  (gimp-display-new img)
  $(selection_call img)
  (let ((ret (car (plug-in-morvane-pin-warp RUN-INTERACTIVE img drw \"\"))))
    (call-with-output-file $(q "$out/returned.txt") (lambda (port) (display ret port))))
  (file-png-save2 RUN-NONINTERACTIVE img drw $(q "$out/out.png") $(q "$out/out.png") 0 9 0 0 0 0 0 0 1)
  (let* ((again (car (gimp-file-load RUN-NONINTERACTIVE $(q "$out/in.png") $(q "$out/in.png"))))
         (layer (car (gimp-image-get-active-drawable again))))
    $(selection_call again)
    (plug-in-morvane-pin-warp RUN-WITH-LAST-VALS again layer \"\")
    (file-png-save2 RUN-NONINTERACTIVE again layer $(q "$out/repeat.png") $(q "$out/repeat.png")
                    0 9 0 0 0 0 0 0 1))
  (gimp-quit 1))"
if [ -n "$gimp3" ]; then
  # A new user's first start shows a welcome dialog unless gimprc says no.
  echo '(show-welcome-dialog no)' >"$mv_gimpdir/gimprc"
  PIN_WARP_GEOMETRY=$out/geometry.txt PIN_WARP_TEST_SELECTION=$sel MV_OUT=$out run_gimp \
    gimp-3.0 -d -f --batch-interpreter=python-fu-eval \
    -b "import sys; sys.path.insert(0, '$here'); exec(open('$here/gimp3_dialog.py').read())" --quit >"$out/gimp.log" 2>&1 &
else
  PIN_WARP_GEOMETRY=$out/geometry.txt run_gimp gimp -d -f -b "$script" >"$out/gimp.log" 2>&1 &
fi
gimp_pid=$!

wait_for_dialog() {
  for _ in $(seq 600); do
    [ -s "$out/geometry.txt" ] && break
    grep -q "fatal error\|execution error\|Traceback" "$out/gimp.log" && break
    sleep 0.1
  done
  [ -s "$out/geometry.txt" ] || { shot timeout.png; cat "$out/gimp.log"; fail "no dialog within 60 s"; }
}
wait_for_dialog
where() { awk -v n="$1" '$1 == n { print $2, $3, $4 }' "$out/geometry.txt"; }
read -r px py scale <<<"$(where preview)"
read -r lx ly lw lh <<<"$(awk '$1 == "lattice" { print $2, $3, $4, $5 }' "$out/geometry.txt")"
read -r okx oky _ <<<"$(where ok)"
read -r rotx roty _ <<<"$(where rotation)"
read -r scx scy _ <<<"$(where scale)"
read -r edgex edgey _ <<<"$(where pin_edge)"
read -r foldx foldy _ <<<"$(where allow_folds)"
dialog=$(xdotool search --name '^Pin Warp$' | head -1)
[ -n "$dialog" ] || fail "no window named Pin Warp"
echo "dialog window $dialog, preview at $px,$py, scale $scale"
sleep 1
shot dialog-start.png

# Screen position of a drawable point.
at() { awk -v x="$1" -v y="$2" -v px="$px" -v py="$py" -v s="$scale" \
         'BEGIN { printf "%d %d", px + x * s + 0.5, py + y * s + 0.5 }'; }
# The default lattice has 15 x 15 cells: vertices every lw/15, lh/15 pixels.
read -r hx hy <<<"$(at "$((lx + lw * 4 / 15))" "$((ly + lh * 4 / 15))")"
read -r gx gy <<<"$(at "$((lx + lw * 8 / 15))" "$((ly + lh * 7 / 15))")"
dx=${PIN_WARP_TEST_DRAG_X:-40} dy=${PIN_WARP_TEST_DRAG_Y:--30}
if [ "${PIN_WARP_TEST_PIN_EDGE:-0}" = 1 ]; then
  xdotool mousemove --sync "$edgex" "$edgey" click 1
  sleep 0.5
fi
folds=${PIN_WARP_TEST_ALLOW_FOLDS:-0}
if [ "$folds" = 1 ]; then
  xdotool mousemove --sync "$foldx" "$foldy" click 1
  sleep 0.5
fi
xdotool mousemove --sync "$hx" "$hy" click 1
sleep 0.3
xdotool mousemove --sync "$gx" "$gy" mousedown 1
for i in 1 2 3 4 5 6 7 8 9 10; do
  xdotool mousemove --sync $((gx + dx * i / 10)) $((gy + dy * i / 10))
  sleep 0.05
done
xdotool mouseup 1
# The dragged pin is selected: turn it by 20 degrees and enlarge it by 1.25
# in its spin buttons (select the text, type, Tab to take it).
rot=${PIN_WARP_TEST_ROTATION:-20} grow=${PIN_WARP_TEST_SCALE:-1.25}
xdotool windowfocus --sync "$dialog"
xdotool mousemove --sync "$rotx" "$roty" click --repeat 3 1 type "$rot"
xdotool key Tab
xdotool mousemove --sync "$scx" "$scy" click --repeat 3 1 type "$grow"
xdotool key Tab
xdotool mousemove --sync 5 5
sleep 1
shot dialog-pins.png
xwd -id "$dialog" -silent | /usr/bin/convert xwd:- "$out/dialog-window.png"
# Two more pins, removed again: one with Delete, one with Ctrl+click.
read -r ax ay <<<"$(at "$((lx + lw * 12 / 15))" "$((ly + lh * 10 / 15))")"
read -r bx by <<<"$(at "$((lx + lw * 3 / 15))" "$((ly + lh * 11 / 15))")"
xdotool mousemove --sync "$ax" "$ay" click 1
sleep 0.3
[ "$(grep -c '^pin ' "$out/geometry.txt")" = 3 ] || fail "the click did not add a pin"
xdotool key Delete
sleep 0.3
[ "$(grep -c '^pin ' "$out/geometry.txt")" = 2 ] || fail "Delete did not remove the pin"
xdotool mousemove --sync "$bx" "$by" click 1
sleep 0.3
# The new pin sits on the vertex nearest to the click as the lattice is
# deformed now: Ctrl+click where the dialog draws it.
[ "$(grep -c '^pin ' "$out/geometry.txt")" = 3 ] || fail "the click did not add a pin"
read -r cx cy <<<"$(awk '$1 == "pin" { x = $2; y = $3 } END { print x, y }' "$out/geometry.txt")"
xdotool mousemove --sync "$cx" "$cy" keydown ctrl click 1 keyup ctrl
sleep 0.3
[ "$(grep -c '^pin ' "$out/geometry.txt")" = 2 ] || fail "Ctrl+click did not remove the pin"
xdotool mousemove --sync 5 5
sleep 1
shot dialog-end.png

xdotool mousemove --sync "$okx" "$oky" click 1
if [ -n "$gimp3" ]; then
  # The second run opens on the filter the first one made: its two pins
  # are there; the moved one is dragged a little further, then OK.
  for _ in $(seq 600); do [ -e "$out/first.done" ] && break; sleep 0.1; done
  rm -f "$out/geometry.txt"
  wait_for_dialog
  sleep 1
  [ "$(grep -c '^pin ' "$out/geometry.txt")" = 2 ] || fail "the second run did not open with the two pins"
  shot dialog-again.png
  read -r mx my <<<"$(awk '$1 == "pin" { n++; if (n == 2) print $2, $3 }' "$out/geometry.txt")"
  read -r okx oky _ <<<"$(where ok)"
  xdotool mousemove --sync "$mx" "$my" mousedown 1
  for i in 1 2 3 4 5; do xdotool mousemove --sync $((mx + 4 * i)) $((my + 4 * i)); sleep 0.05; done
  xdotool mouseup 1
  xdotool mousemove --sync 5 5
  sleep 1
  shot dialog-again-moved.png
  dialog=$(xdotool search --name '^Pin Warp$' | head -1)
  xwd -id "$dialog" -silent | /usr/bin/convert xwd:- "$out/dialog-again-window.png"
  xdotool mousemove --sync "$okx" "$oky" click 1
  # A filter with no pins: the dialog opens empty and says why; one click
  # adds a pin, OK adds a new filter.
  for _ in $(seq 600); do [ -e "$out/empty.start" ] && break; sleep 0.1; done
  rm -f "$out/geometry.txt"
  wait_for_dialog
  sleep 1
  grep -q '^note$' "$out/geometry.txt" || fail "the dialog on a filter without pins does not say why it is empty"
  [ "$(grep -c '^pin ' "$out/geometry.txt")" = 0 ] || fail "the dialog on a filter without pins shows pins"
  read -r px py scale <<<"$(where preview)"
  read -r okx oky _ <<<"$(where ok)"
  xdotool mousemove --sync $((px + 40)) $((py + 40)) click 1
  sleep 0.5
  shot dialog-empty.png
  xdotool mousemove --sync "$okx" "$oky" click 1
fi
for _ in $(seq 600); do kill -0 "$gimp_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$gimp_pid" 2>/dev/null; then shot stuck.png; fail "GIMP did not finish after OK"; fi
wait "$gimp_pid" || fail "GIMP exited with $?"
gimp_pid=
if [ -n "$gimp3" ]; then
  [ -s "$out/results.json" ] || { cat "$out/gimp.log"; fail "the Python-Fu driver did not finish"; }
  /usr/bin/python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["first"][1] or "")' \
    "$out/results.json" >"$out/returned.txt"
  cp "$out/first.png" "$out/out.png"
  cp "$out/last.png" "$out/repeat.png"
fi
[ -s "$out/returned.txt" ] || { cat "$out/gimp.log"; fail "the procedure returned no text"; }
echo "returned: $(head -c 300 "$out/returned.txt")"
# Point pins always; the fold-free solve unless "Allow folds" was ticked.
grep -q "\"point_pins\": 1, \"fold_free\": $((1 - folds))" "$out/returned.txt" ||
  fail "the text does not ask for point pins and fold_free $((1 - folds))"

# The pins: a holding one and one moved by the drag, on the points the test
# aimed at (vertices of the default lattice), within two screen pixels: the
# pins grab the points clicked, and a click lands on a whole screen pixel
# near the aimed one (the drag's distance in drawable pixels is
# dx / scale). The holding pin holds exactly.
/usr/bin/python3 - "$out/returned.txt" "$lx" "$ly" "$lw" "$lh" "$dx" "$dy" "$scale" "$rot" "$grow" <<'PY' || fail "pins"
import math, re, sys
text, x0, y0, w, h, dx, dy, s, rot, grow = open(sys.argv[1]).read(), *map(float, sys.argv[2:])
def values(key):
    return [float(v) for v in re.search(r'"%s": \[([^\]]*)\]' % key, text).group(1).split(",")]
pins, rots, scales = values("pins_flat"), values("pin_rot"), values("pin_scale")
want = [x0 + w * 4 / 15, y0 + h * 4 / 15, 0, 0, x0 + w * 8 / 15, y0 + h * 7 / 15, dx / s, dy / s]
ok = len(pins) == 8 and all(abs(a - b) < 0.01 + 2 / s for a, b in zip(pins, want))
ok = ok and pins[2] == 0 and pins[3] == 0
ok = ok and rots[0] == 0 and abs(rots[1] - math.radians(rot)) < 1e-6
ok = ok and scales[0] == 1 and abs(scales[1] - grow) < 1e-6
print("pins", pins, rots, scales, "ok" if ok else "expected %s" % want)
sys.exit(0 if ok else 1)
PY

text=$(cat "$out/returned.txt")
gegl_reference in.png ref.png "$text"
# The dialog's default interpolation is cubic: within 1 of 255 on at most
# 0.1 % of the pixels, for the reasons in gimp_batch_test.sh (babl's
# conversion paths, chosen per process); nearest would be exact.
# The dialog's result (a picture in $out) against the gegl command's (REF):
# everywhere, or with a selection inside it, and the picture unchanged
# outside.
against_gegl() {  # against_gegl REF RESULT
  if [ -z "$sel" ]; then
    "$png" compare "$out/$1" "$out/$2" 1 $((W * H / 1000)) ||
      fail "$2 is not what the gegl command makes"
  else
    # shellcheck disable=SC2086
    "$png" compare "$out/$1" "$out/$2" 1 $((W * H / 1000)) --rect $sel ||
      fail "inside the selection, $2 is not what the gegl command makes"
    # shellcheck disable=SC2086
    "$png" compare "$out/in.png" "$out/$2" 0 --outside $sel >/dev/null ||
      fail "outside the selection the picture changed ($2)"
    echo "outside the selection: unchanged"
  fi
}
echo "dialog's result against the gegl command:"
against_gegl ref.png out.png
"$png" changed "$out/in.png" "$out/out.png" 0.05 || fail "the drawable hardly changed"
if [ -n "$gimp3" ]; then
  # One filter after each run, holding the returned text; the second run
  # edited it: the second pin moved by the drag (20 view pixels each way).
  /usr/bin/python3 - "$out/results.json" "$scale" <<'PY' || fail "filters (above)"
import json, re, sys
r, s = json.load(open(sys.argv[1])), float(sys.argv[2])
def pins(text):
    return [float(v) for v in re.search(r'"pins_flat": \[([^\]]*)\]', text).group(1).split(",")]
first, second = r["first"][1], r["second"][1]
ok = r["first"][0] == r["second"][0] == "success"
ok = ok and r["first_filters"] == [["custom:morvane", first]]
ok = ok and r["second_filters"] == [["custom:morvane", second]]
a, b = pins(first), pins(second)
moved = [b[6] - a[6], b[7] - a[7]]
ok = ok and a[:6] == b[:6] and all(abs(m - 20 / s) < 1.5 / s for m in moved)
ok = ok and r["last"][0] == "success" and r["last"][1] == second
ok = ok and r["last_filters"] == [["custom:morvane", second]]
empty = r["empty_filters"]
ok = ok and r["empty"][0] == "success" and len(empty) == 2 and empty[0][1] == r["empty"][1]
ok = ok and empty[1] == ["custom:morvane", '{"cols": 4, "rows": 4}'] and len(pins(empty[0][1])) == 4
print("first run: one filter with its text; second run: the same filter, pin moved by",
      moved, "ok" if ok else "NOT AS EXPECTED: %s" % r)
sys.exit(0 if ok else 1)
PY
  text=$(/usr/bin/python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["second"][1])' "$out/results.json")
  gegl_reference in.png ref-second.png "$text"
  echo "the edited filter against the gegl command:"
  against_gegl ref-second.png second.png
  echo "repeated with last values (the second text):"
  "$png" compare "$out/second.png" "$out/repeat.png" 1 $((W * H / 1000)) || fail "last values"
else
  # Filters > Repeat on the picture loaded again: the same pins, solved again.
  echo "repeated with last values:"
  "$png" compare "$out/out.png" "$out/repeat.png" 1 $((W * H / 1000)) || fail "last values"
fi
echo "gimp dialog checks passed"
