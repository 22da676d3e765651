#!/usr/bin/env python3
"""mv_render_preview from Python with ctypes, over buffers Python owns.

Loads the module, makes a 64 x 48 ARGB32 source (a gradient), and draws a
4 x 3 lattice whose middle vertices are pushed right into a canvas of the
same size. Usage: preview_ctypes.py PATH/TO/morvane.so
"""
import ctypes
import sys

W, H, COLS, ROWS = 64, 48, 4, 3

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
        src[o:o + 4] = [255 * y // H, 0, 255 * x // W, 255]
dst = (ctypes.c_uint8 * (stride * H))()

verts = []
for r in range(ROWS + 1):
    for c in range(COLS + 1):
        x, y = c * W / COLS, r * H / ROWS
        if 0 < c < COLS and 0 < r < ROWS:
            x += 6.0
        verts += [x, y]
nverts = (COLS + 1) * (ROWS + 1)
vert_array = (ctypes.c_float * len(verts))(*verts)

drawn = render(src, W, H, stride, dst, W, H, stride, COLS, ROWS, vert_array, nverts,
               0.0, 0.0, float(W), float(H))
print(f"mv_render_preview drew {drawn} of {2 * COLS * ROWS} triangles")
# Every triangle is drawn, and the canvas is no longer empty.
if drawn != 2 * COLS * ROWS or not any(dst):
    sys.exit(1)
# A refused call (one vertex short) draws nothing and returns 0.
if render(src, W, H, stride, dst, W, H, stride, COLS, ROWS, vert_array, nverts - 1,
          0.0, 0.0, float(W), float(H)) != 0:
    sys.exit(1)
