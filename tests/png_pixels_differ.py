#!/usr/bin/python3
# SPDX-License-Identifier: LGPL-3.0-or-later
"""png_pixels_differ.py A.png B.png [MIN_SHARE]: exits 0 when both pictures
load, have the same size, and at least MIN_SHARE (default 0.05) of their
pixels differ in "R'G'B'A u8"; prints the share it found."""
import sys

import gi

gi.require_version("Gegl", "0.4")
from gi.repository import Gegl  # noqa: E402


def pixels(path):
    graph = Gegl.Node()
    load = graph.create_child("gegl:load")
    load.set_property("path", path)
    box = load.get_bounding_box()
    buffer = Gegl.Buffer.new("R'G'B'A u8", box.x, box.y, box.width, box.height)
    load.blit_buffer(buffer, box, 0, Gegl.AbyssPolicy.NONE)
    data = buffer.get(box, 1.0, "R'G'B'A u8", Gegl.AbyssPolicy.NONE)
    return (box.width, box.height), data


def main(a, b, min_share):
    Gegl.init(None)
    (size_a, data_a), (size_b, data_b) = pixels(a), pixels(b)
    if size_a != size_b or size_a[0] * size_a[1] == 0:
        sys.exit(f"sizes differ or are empty: {size_a} {size_b}")
    n = size_a[0] * size_a[1]
    changed = sum(data_a[4 * i:4 * i + 4] != data_b[4 * i:4 * i + 4] for i in range(n))
    share = changed / n
    print(f"{b}: {100 * share:.1f}% of the pixels differ from {a}")
    if share < min_share:
        sys.exit(1)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], float(sys.argv[3]) if len(sys.argv) > 3 else 0.05)
