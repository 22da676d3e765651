#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-3.0-or-later
"""mv_render_preview from Python with ctypes, over buffers Python owns.

Usage: preview_ctypes.py PATH/TO/morvane.so [OUT.png]

Loads the module, makes a 240 x 180 ARGB32 source (a gradient under a
checkerboard), draws a 4 x 3 lattice whose two middle vertices are pushed
right into a canvas of the same size, and writes the canvas to OUT.png
(preview-ctypes.png in the current directory by default) with cairo, also
through ctypes. Run it with /usr/bin/python3.
"""
import ctypes
import ctypes.util
import os
import sys

W, H, COLS, ROWS = 240, 180, 4, 3
PUSH = 20.0  # pixels the middle vertices move right

if len(sys.argv) not in (2, 3):
    sys.exit(__doc__.strip())
out_path = sys.argv[2] if len(sys.argv) == 3 else "preview-ctypes.png"

module = ctypes.CDLL(sys.argv[1])
render = module.mv_render_preview
render.restype = ctypes.c_int32
render.argtypes = [
    ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32,  # src, w, h, stride
    ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32,  # dst, w, h, stride
    ctypes.c_int32, ctypes.c_int32,                                   # cols, rows
    ctypes.POINTER(ctypes.c_float), ctypes.c_int32,                   # verts, nverts
    ctypes.c_float, ctypes.c_float, ctypes.c_float, ctypes.c_float,   # source rectangle
]

stride = W * 4  # ARGB32 rows of a width that cairo accepts as they are
src = (ctypes.c_uint8 * (stride * H))()
for y in range(H):
    for x in range(W):
        o = y * stride + 4 * x  # little-endian ARGB32: B, G, R, A
        light = 255 if (x // 20 + y // 20) % 2 else 160
        src[o:o + 4] = [light * y // H, light // 2, light * x // W, 255]
dst = (ctypes.c_uint8 * (stride * H))()

verts = []
for r in range(ROWS + 1):
    for c in range(COLS + 1):
        x, y = c * W / COLS, r * H / ROWS
        if 0 < c < COLS and 0 < r < ROWS and c == COLS // 2:
            x += PUSH
        verts += [x, y]
nverts = (COLS + 1) * (ROWS + 1)
vert_array = (ctypes.c_float * len(verts))(*verts)

drawn = render(src, W, H, stride, dst, W, H, stride, COLS, ROWS, vert_array, nverts,
               0.0, 0.0, float(W), float(H))
print(f"mv_render_preview drew {drawn} of {2 * COLS * ROWS} triangles")
# Every triangle is drawn, and the canvas is no longer empty.
if drawn != 2 * COLS * ROWS or not any(dst):
    sys.exit(1)

# The canvas as a PNG, by cairo itself (ARGB32 is cairo's own format).
cairo = ctypes.CDLL(ctypes.util.find_library("cairo") or "libcairo.so.2")
cairo.cairo_image_surface_create_for_data.restype = ctypes.c_void_p
cairo.cairo_image_surface_create_for_data.argtypes = [
    ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_int]
cairo.cairo_surface_write_to_png.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
cairo.cairo_surface_destroy.argtypes = [ctypes.c_void_p]
CAIRO_FORMAT_ARGB32 = 0
if os.path.dirname(out_path):
    os.makedirs(os.path.dirname(out_path), exist_ok=True)
surface = cairo.cairo_image_surface_create_for_data(dst, CAIRO_FORMAT_ARGB32, W, H, stride)
status = cairo.cairo_surface_write_to_png(surface, os.fsencode(out_path))
cairo.cairo_surface_destroy(surface)
if status != 0:
    sys.exit(f"cannot write {out_path}: cairo status {status}")
print(out_path)

# A refused call (one vertex short) draws nothing and returns 0.
if render(src, W, H, stride, dst, W, H, stride, COLS, ROWS, vert_array, nverts - 1,
          0.0, 0.0, float(W), float(H)) != 0:
    sys.exit(1)
