# SPDX-License-Identifier: LGPL-3.0-or-later
# gimp3_batch.py: run inside GIMP 3 by gimp3_batch_test.sh
# (gimp-console-3.0 --batch-interpreter=python-fu-eval). Calls
# plug-in-morvane-pin-warp the way Python-Fu scripts call it, exports PNGs
# and writes what it saw to results.json in the work folder (MV_OUT); the
# shell script checks both. The texts come from texts.json there.
import json

from gi.repository import Gegl, Gimp  # noqa: E402
from gimp3_session import PROC, filters, load, path, save, saved_filters, warp

TEXTS = json.load(open(path("texts.json")))
results = {}


def add_filter(drawable, op, text=None):
    f = Gimp.DrawableFilter.new(drawable, op, op)
    if text is not None:
        f.get_config().set_property("params-json", text)
    f.update()
    drawable.append_filter(f)


# The registration.
results["registration"] = {
    "menu_paths": list(PROC.get_menu_paths()),
    "menu_label": PROC.get_menu_label(),
    "image_types": PROC.get_image_types(),
    "arguments": [a.name for a in PROC.get_arguments()],
    "merge_default": PROC.create_config().get_property("merge"),
    "returns": [a.name for a in PROC.get_return_values()],
}

# A warp kept as a filter; saved as XCF; the same image warped again.
image, layer = load("in.png")
results["first"] = warp(image, [layer], TEXTS["warp"])
results["first_filters"] = filters(layer)
save(image, "warp.png")
Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image, Gio.File.new_for_path(path("warp.xcf")), None)
results["second"] = warp(image, [layer], TEXTS["second"])
results["second_filters"] = saved_filters(image, "second.xcf")
save(image, "second.png")
# A bad text: refused, the filter as it was.
results["bad"] = warp(image, [layer], TEXTS["bad"])
results["bad_filters"] = saved_filters(image, "bad.xcf")
save(image, "bad.png")

reloaded, reloaded_layer = load("warp.xcf")
results["reloaded_filters"] = filters(reloaded_layer)
save(reloaded, "reloaded.png")

# Merged: no filter, the pixels in the layer.
image, layer = load("in.png")
results["merge"] = warp(image, [layer], TEXTS["warp"], merge=True)
results["merge_filters"] = filters(layer)
save(image, "merged.png")

# The topmost morvane filter is edited wherever it sits: here under an
# other filter, and over an older morvane filter.
image, layer = load("in.png")
add_filter(layer, "custom:morvane", TEXTS["shift"])
add_filter(layer, "custom:morvane", TEXTS["warp"])
add_filter(layer, "gegl:invert-gamma")
results["stack"] = warp(image, [layer], TEXTS["second"])
results["stack_filters"] = saved_filters(image, "stack.xcf")

# With last values: GIMP 3 keeps a procedure's last values after
# interactive runs only (the dialog test checks those); without one the run
# takes the values it is given.
image, layer = load("in.png")
results["last"] = warp(image, [layer], TEXTS["second"], mode=Gimp.RunMode.WITH_LAST_VALS)
results["last_filters"] = saved_filters(image, "last.xcf")
save(image, "last.png")

# A layer without alpha gets it, then the filter (holes are transparent).
image, layer = load("rgb.png")
results["rgb_alpha_before"] = layer.has_alpha()
results["rgb"] = warp(image, [layer], TEXTS["shift"])
results["rgb_alpha_after"] = layer.has_alpha()
results["rgb_filters"] = filters(layer)
save(image, "rgb-shift.png")

# A channel and a layer mask take no filters: merged.
image, layer = load("rgb.png")
channel = Gimp.Channel.new(image, "c", 200, 150, 100.0, Gegl.Color.new("black"))
image.insert_channel(channel, None, 0)
channel.fill(Gimp.FillType.WHITE)
results["channel"] = warp(image, [channel], TEXTS["shift"])
results["channel_filters"] = filters(channel)
results["channel_pixels"] = [channel.get_pixel(5, 5).get_rgba()[0], channel.get_pixel(150, 75).get_rgba()[0]]
image, layer = load("in.png")
mask = layer.create_mask(Gimp.AddMaskType.WHITE)
layer.add_mask(mask)
results["mask"] = warp(image, [mask], TEXTS["shift"])
results["mask_filters"] = filters(mask)
results["mask_layer_filters"] = filters(layer)
results["mask_pixels"] = [mask.get_pixel(5, 5).get_rgba()[0], mask.get_pixel(150, 75).get_rgba()[0]]

# A selection: the filter takes it when it is made and keeps it.
image, layer = load("in.png")
image.select_rectangle(Gimp.ChannelOps.REPLACE, 40, 30, 100, 80)
results["selection"] = warp(image, [layer], TEXTS["warp"])
Gimp.Selection.none(image)
save(image, "selection.png")

# A layer group takes the filter; merging into it is refused.
image, layer = load("in.png")
group = Gimp.GroupLayer.new(image, "group")
image.insert_layer(group, None, 0)
image.reorder_item(layer, group, 0)
results["group"] = warp(image, [group], TEXTS["shift"])
results["group_filters"] = filters(group)
results["group_merge"] = warp(image, [group], TEXTS["warp"], merge=True)
results["group_filters_after"] = filters(group)
save(image, "group.png")

# Exactly one drawable.
image, layer = load("in.png")
second_layer = layer.copy()
image.insert_layer(second_layer, None, 0)
results["two"] = warp(image, [layer, second_layer], TEXTS["warp"])
results["none"] = warp(image, [], TEXTS["warp"])

json.dump(results, open(path("results.json"), "w"), indent=1)
