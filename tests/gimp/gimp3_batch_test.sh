#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-3.0-or-later
# gimp3_batch_test.sh PLUGIN MODULE OUT_DIR
# GIMP 3 in batch mode (gimp-console-3.0, no display) with the built plug-in
# and module in a private home. gimp3_batch.py calls
# plug-in-morvane-pin-warp from Python-Fu; a second session calls it from
# Script-Fu with named arguments. Checked here:
#   - the registration: menu path and label, the arguments (run-mode, image,
#     drawables, params-json, merge with FALSE as its default), the return;
#   - a non-interactive call appends one custom:morvane filter holding the
#     text, and the exported picture is the gegl command's for that text,
#     byte for byte (nearest sampling);
#   - the filter survives an XCF save and reload, with its text and pixels;
#   - a second call edits that filter (one filter, the new text), also the
#     topmost morvane filter of a stack with another filter above it;
#   - merge TRUE leaves no filter and the gegl command's pixels;
#   - a bad text is refused with the module's message and leaves the layer
#     and its filter as they were;
#   - last values without an earlier dialog (GIMP 3 keeps last values after
#     interactive runs only) take the text given; a layer without alpha gets alpha;
#     channels and layer masks are merged (holes become 0);
#   - a selection masks the filter (kept after the selection is gone);
#   - a layer group takes the filter, and refuses to be merged into;
#   - no drawable or two drawables: a calling error.
# Exits 77 when gimp-console-3.0 or gegl is missing (the test is skipped).
set -euo pipefail
plugin=$1 module=$2 out=$3
here=$(cd "$(dirname "$0")" && pwd)
for tool in gimp-console-3.0 gegl; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed: skipped"; exit 77; }
done
# shellcheck source=gimp_env.sh
MV_GIMP_VERSION=3.0 . "$here/gimp_env.sh" "$out" "$plugin" "$module"
png=$here/png_tool.py
fail() { echo "FAIL: $*" >&2; exit 1; }

"$png" make "$out/in.png" 200 150 rgba
"$png" make "$out/rgb.png" 200 150 rgb
warp='{"cols": 10, "rows": 8, "pin_edge": 1, "pins_flat": [100, 75, 18, -12, 60, 40, 0, 0, 150, 110, -8, 6], "pin_rot": [0, 0, 0.4], "pin_scale": [1, 1, 1.2]}'
second='{"cols": 6, "rows": 5, "pins_flat": [100, 75, -20, 10]}'
shift='{"cols": 4, "rows": 4, "pins_flat": [100, 75, 25, 0]}'
bad='{"cols": 100000, "pins_flat": [1e39, 5, 5'
/usr/bin/python3 -c 'import json, sys; json.dump(dict(zip(["warp", "second", "shift", "bad"], sys.argv[1:])), open(sys.argv[5], "w"))' \
  "$warp" "$second" "$shift" "$bad" "$out/texts.json"

gimp3() {  # gimp3 INTERPRETER COMMAND LOG
  run_gimp MV_OUT="$out" timeout 240 gimp-console-3.0 -i --batch-interpreter="$1" -b "$2" \
    --quit >"$out/$3" 2>&1
}
start=$(date +%s)
status=0
gimp3 python-fu-eval "import sys; sys.path.insert(0, '$here'); exec(open('$here/gimp3_batch.py').read())" gimp.log || status=$?
echo "GIMP ran $(($(date +%s) - start)) s, exit status $status"
[ "$status" -eq 0 ] && [ -s "$out/results.json" ] || { cat "$out/gimp.log"; fail "the Python-Fu batch did not finish"; }
if grep -E "CRITICAL|crashed|Segmentation|terminated" "$out/gimp.log"; then
  fail "GIMP reported trouble (above)"
fi

# Script-Fu, named arguments: a non-interactive call, then last values.
q() { scheme_string "$1"; }
sf="(let* ((img (car (gimp-file-load RUN-NONINTERACTIVE $(q "$out/in.png"))))
           (drw (vector-ref (car (gimp-image-get-layers img)) 0)))
  (plug-in-morvane-pin-warp #:run-mode RUN-NONINTERACTIVE #:image img #:drawables (vector drw)
                            #:params-json $(q "$shift") #:merge FALSE)
  (gimp-file-save RUN-NONINTERACTIVE img $(q "$out/script-fu.png") -1)
  (let* ((again (car (gimp-file-load RUN-NONINTERACTIVE $(q "$out/in.png"))))
         (layer (vector-ref (car (gimp-image-get-layers again)) 0)))
    (plug-in-morvane-pin-warp #:run-mode RUN-WITH-LAST-VALS #:image again
                              #:drawables (vector layer) #:params-json $(q "$shift"))
    (gimp-file-save RUN-NONINTERACTIVE again $(q "$out/script-fu-last.png") -1)))"
gimp3 plug-in-script-fu-eval "$sf" script-fu.log || { cat "$out/script-fu.log"; fail "the Script-Fu batch failed"; }

gegl_reference in.png ref-warp.png "$warp"
gegl_reference in.png ref-second.png "$second"
gegl_reference in.png ref-shift.png "$shift"
gegl_reference rgb.png ref-rgb-shift.png "$shift"

# The JSON checks.
/usr/bin/python3 - "$out/results.json" "$out/texts.json" <<'PY' || fail "results (above)"
import json, sys
r, t = json.load(open(sys.argv[1])), json.load(open(sys.argv[2]))
problems = []
def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        problems.append(what)
def warp_filters(key):
    return [f for f in r[key] if f["op"] == "custom:morvane"]
reg = r["registration"]
check(reg["menu_paths"] == ["<Image>/Filters/Distorts"] and reg["menu_label"] == "_Pin Warp...",
      "registered as Filters > Distorts > Pin Warp... (%s %s)" % (reg["menu_paths"], reg["menu_label"]))
check(reg["arguments"] == ["run-mode", "image", "drawables", "params-json", "merge"],
      "arguments %s" % reg["arguments"])
check(reg["merge_default"] is False and reg["returns"] == ["params-json"],
      "merge is FALSE by default; returns params-json")
check(r["first"] == ["success", t["warp"]], "a call returns the text it applied")
check([f["text"] for f in warp_filters("first_filters")] == [t["warp"]], "one morvane filter with the text")
check(warp_filters("reloaded_filters") == warp_filters("first_filters"), "the filter survives an XCF save and reload")
check(r["second"] == ["success", t["second"]] and
      [f["text"] for f in warp_filters("second_filters")] == [t["second"]],
      "a second call edits the filter in place: one filter, the new text")
check(r["bad"][0] == "execution-error" and "not applied" in (r["bad"][1] or "") and
      "morvane module reports" in r["bad"][1], "a bad text is refused with the module's message")
check(r["bad_filters"] == r["second_filters"], "a bad text leaves the filter as it was")
check(r["merge"] == ["success", t["warp"]] and r["merge_filters"] == [], "merge TRUE leaves no filter")
stack = r["stack_filters"]
check([f["op"] for f in stack] == ["gegl:invert-gamma", "custom:morvane", "custom:morvane"] and
      stack[1]["text"] == t["second"] and stack[2]["text"] == t["shift"],
      "the topmost morvane filter is edited under another filter, the older one kept")
check(r["last"] == ["success", t["second"]] and [f["text"] for f in warp_filters("last_filters")] == [t["second"]],
      "last values without an earlier dialog: the text given, as a new filter")
check(r["rgb_alpha_before"] is False and r["rgb_alpha_after"] is True and len(r["rgb_filters"]) == 1,
      "a layer without alpha gets alpha, then the filter")
check(r["channel"][0] == "success" and r["channel_filters"] == [] and r["channel_pixels"] == [0.0, 1.0],
      "a channel is merged: no filter, holes 0 (%s)" % r["channel_pixels"])
check(r["mask"][0] == "success" and r["mask_filters"] == [] and r["mask_layer_filters"] == [] and
      r["mask_pixels"] == [0.0, 1.0], "a layer mask is merged: no filter, holes 0 (%s)" % r["mask_pixels"])
check(r["group"] == ["success", t["shift"]] and [f["op"] for f in r["group_filters"]] == ["custom:morvane"],
      "a layer group takes the filter")
check(r["group_merge"][0] == "execution-error" and "layer group" in (r["group_merge"][1] or "") and
      len(r["group_filters_after"]) == 1, "merging into a layer group is refused, the group as it was")
check(r["two"][0] == "calling-error" and "exactly one drawable" in (r["two"][1] or "") and
      r["none"][0] == "calling-error", "two drawables or none: a calling error")
sys.exit(1 if problems else 0)
PY

echo "pixels against the gegl command (nearest sampling: exact):"
echo -n "filter:            "; "$png" compare "$out/ref-warp.png" "$out/warp.png" || fail "the filter's pixels"
"$png" changed "$out/in.png" "$out/warp.png" 0.2 >/dev/null || fail "the warp changed too little"
echo -n "after XCF reload:  "; "$png" compare "$out/ref-warp.png" "$out/reloaded.png" || fail "the reloaded filter's pixels"
echo -n "edited in place:   "; "$png" compare "$out/ref-second.png" "$out/second.png" || fail "the edited filter's pixels"
echo -n "bad text, kept:    "; "$png" compare "$out/ref-second.png" "$out/bad.png" || fail "a bad text changed the layer"
echo -n "merged:            "; "$png" compare "$out/ref-warp.png" "$out/merged.png" || fail "the merged pixels"
echo -n "last values:       "; "$png" compare "$out/ref-second.png" "$out/last.png" || fail "last values"
echo -n "without alpha:     "; "$png" compare "$out/ref-rgb-shift.png" "$out/rgb-shift.png" || fail "rgb"
[ "$("$png" pixel "$out/rgb-shift.png" 5 5)" = "0 0 0 0" ] || fail "a hole is not transparent"
echo -n "layer group:       "; "$png" compare "$out/ref-shift.png" "$out/group.png" || fail "the group's filter"
echo -n "Script-Fu:         "; "$png" compare "$out/ref-shift.png" "$out/script-fu.png" || fail "Script-Fu"
echo -n "Script-Fu, last:   "; "$png" compare "$out/ref-shift.png" "$out/script-fu-last.png" || fail "Script-Fu last values"
echo -n "selection, inside: "; "$png" compare "$out/ref-warp.png" "$out/selection.png" 0 --rect 40 30 100 80 ||
  fail "inside the selection"
"$png" compare "$out/in.png" "$out/selection.png" 0 --outside 40 30 100 80 >/dev/null ||
  fail "outside the selection"
echo "selection, outside: unchanged"
echo "gimp 3 batch checks passed"
