# SPDX-License-Identifier: LGPL-3.0-or-later
# gimp3_dialog.py: run inside GIMP 3 (python-fu-eval) by
# gimp3_dialog_test.sh, which drives the dialogs with xdotool. Opens the
# picture in a display, runs Pin Warp interactively twice on its layer
# (the second run edits the filter the first one made), exports after each
# run, then repeats the warp with last values on the picture loaded again.
# Last, on a layer whose morvane filter holds no pins, the dialog opens
# empty and OK adds a new filter above that one.
# Writes what it saw to results.json in the work folder (MV_OUT).
import json
import os

from gi.repository import Gimp  # noqa: E402
from gimp3_session import load, path, save, saved_filters, warp

results = {}


def texts_of(image, name):
    return [[f["op"], f["text"]] for f in saved_filters(image, name)]


image, layer = load("in.png")
Gimp.Display.new(image)
selection = os.environ.get("PIN_WARP_TEST_SELECTION")
if selection:
    image.select_rectangle(Gimp.ChannelOps.REPLACE, *map(float, selection.split()))
for run in ("first", "second"):
    results[run] = warp(image, [layer], mode=Gimp.RunMode.INTERACTIVE)
    results[run + "_filters"] = texts_of(image, run + ".xcf")
    save(image, run + ".png")
    open(path(run + ".done"), "w").close()

again, again_layer = load("in.png")
if selection:
    again.select_rectangle(Gimp.ChannelOps.REPLACE, *map(float, selection.split()))
results["last"] = warp(again, [again_layer], mode=Gimp.RunMode.WITH_LAST_VALS)
results["last_filters"] = texts_of(again, "last.xcf")
save(again, "last.png")
empty, empty_layer = load("in.png")
f = Gimp.DrawableFilter.new(empty_layer, "custom:morvane", "no pins")
f.get_config().set_property("params-json", "{\"cols\": 4, \"rows\": 4}")
f.update()
empty_layer.append_filter(f)
open(path("empty.start"), "w").close()
results["empty"] = warp(empty, [empty_layer], mode=Gimp.RunMode.INTERACTIVE)
results["empty_filters"] = texts_of(empty, "empty.xcf")
json.dump(results, open(path("results.json"), "w"), indent=1)
