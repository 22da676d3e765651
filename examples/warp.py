#!/usr/bin/python3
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
    """Pins in pixels of the input: pull the middle up and to the right, turn
    a point on the right by 0.3 rad and enlarge it 1.2 times, hold the
    border. orig_width and orig_height are left out: they default to the
    input's size."""
    pins = [
        (0.5 * width, 0.5 * height, 0.1 * width, -0.15 * height),
        (0.8 * width, 0.6 * height, 0.0, 0.0),
    ]
    return {
        "cols": 12,
        "rows": 9,
        "pin_edge": 1,
        "pins_flat": [value for pin in pins for value in pin],
        "pin_rot": [0.0, 0.3],  # pin 0 stays a hard pin (0 and 1)
        "pin_scale": [1.0, 1.2],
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
