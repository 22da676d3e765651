#!/usr/bin/python3
# SPDX-License-Identifier: LGPL-3.0-or-later
"""warp.py IN.png OUT.png: custom:morvane from Python, through GObject
introspection (Debian's python3-gi and gir1.2-gegl-0.4; run it with
/usr/bin/python3).

Builds gegl:load -> custom:morvane -> gegl:png-save and processes the sink.
The parameters are plain Python data turned into params-json by json.dumps;
the README's key table explains every key.

GEGL finds the module when it is installed (cmake --install build), or
through GEGL_PATH, which replaces GEGL's module path and so must name GEGL's
own plug-ins too:
    GEGL_PATH=build:$(pkg-config --variable=pluginsdir gegl-0.4) \\
        /usr/bin/python3 examples/warp.py in.png out.png
"""
import json
import sys

import gi

gi.require_version("Gegl", "0.4")
from gi.repository import Gegl  # noqa: E402


def warp_params(width, height):
    """Bends the picture like a sheet into a smile: a hard pin with no move
    holds the middle, and two soft pins at a fifth of the width from either
    side lift their neighbourhoods by 5% of the height and turn them by
    0.2 rad (upwards towards the outside). Soft pins move, turn and scale
    every vertex within about three cells smoothly, so the letters bend
    without a crease; a hard pin drags its one nearest vertex, and a long
    drag of a single hard pin pulls a spike. The border is left free, so the
    lattice (and with it the picture) stops where its corners move in, and
    the corners turn transparent. orig_width and orig_height are left out:
    they default to the input's size."""
    pins = [
        (0.2 * width, 0.5 * height, 0.0, -0.05 * height),
        (0.5 * width, 0.5 * height, 0.0, 0.0),
        (0.8 * width, 0.5 * height, 0.0, -0.05 * height),
    ]
    return {
        "cols": 12,
        "rows": 9,
        "pins_flat": [value for pin in pins for value in pin],
        "pin_rot": [0.2, 0.0, -0.2],  # radians, +x towards +y; pin 1 stays hard
    }


def warp_file(src, dst):
    graph = Gegl.Node()
    load = graph.create_child("gegl:load")
    load.set_property("path", src)
    box = load.get_bounding_box()

    warp = graph.create_child("custom:morvane")
    warp.set_property("params-json", json.dumps(warp_params(box.width, box.height)))

    save = graph.create_child("gegl:png-save")
    save.set_property("path", dst)

    load.link(warp)
    warp.link(save)
    save.process()


def main(src, dst):
    Gegl.init(None)
    if not Gegl.has_operation("custom:morvane"):
        sys.exit("custom:morvane not found: install the module or set GEGL_PATH")
    warp_file(src, dst)  # its nodes are gone when it returns
    Gegl.exit()


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
