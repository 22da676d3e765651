#!/usr/bin/python3
# SPDX-License-Identifier: LGPL-3.0-or-later
"""png_tool.py: test pictures and pixel comparisons for the GIMP tests,
with nothing but the standard library, so that no colour management sits
between the bytes a program stored and the bytes compared.

  png_tool.py make OUT.png WIDTH HEIGHT rgba|rgb|rgba-tagged
      a picture with gradients, a checker and a few shapes (no gAMA, sRGB
      or iCCP chunk, so every reader takes it as plain sRGB; rgba-tagged
      carries the sRGB, gAMA and cHRM chunks that GEGL's png-save writes)
  png_tool.py compare A.png B.png [MAX_DIFF [MAX_PIXELS]] [--rect X Y W H]
      exits 0 when both have the same size and every pixel agrees within
      MAX_DIFF (default 0) per channel in RGBA (colour is not compared where
      both are fully transparent), and at most MAX_PIXELS (default: any
      number) differ at all; with a rectangle, only inside it. Prints the
      count of differing pixels and the largest difference. --outside X Y W H
      compares only the pixels outside the rectangle.
  png_tool.py changed A.png B.png MIN_SHARE
      exits 0 when at least MIN_SHARE of the pixels differ.
  png_tool.py pixel A.png X Y
      prints the RGBA of one pixel.
  png_tool.py size A.png
      prints the width and the height.
"""
import struct
import sys
import zlib


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def colour_chunks():
    """sRGB rendering intent 0, gamma 1/2.2, the sRGB primaries and white point."""
    chrm = struct.pack(">8I", 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000)
    return chunk(b"sRGB", b"\0") + chunk(b"gAMA", struct.pack(">I", 45455)) + chunk(b"cHRM", chrm)


def write_png(path, w, h, channels, rows, tagged=False):
    color_type = {3: 2, 4: 6}[channels]
    raw = b"".join(b"\0" + bytes(r) for r in rows)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, color_type, 0, 0, 0))
    if tagged:
        data += colour_chunks()
    data += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def make(path, w, h, kind):
    channels = 4 if kind == "rgba" else 3
    rows = []
    for y in range(h):
        row = bytearray()
        for x in range(w):
            r = (x * 255) // max(w - 1, 1)
            g = (y * 255) // max(h - 1, 1)
            b = 220 if ((x // 12) + (y // 12)) % 2 else 40
            if (x - w // 2) ** 2 + (y - h // 2) ** 2 < (min(w, h) // 4) ** 2:
                r, g, b = 250, 250 - (x % 7) * 20, 30
            a = 255 if kind == "rgb" else 255 - (x * 96) // max(w - 1, 1)
            row += bytes([r, g, b, a][:channels])
        rows.append(row)
    write_png(path, w, h, channels, rows, tagged=kind == "rgba-tagged")


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def read_png(path):
    """(width, height, list of RGBA rows) of an 8-bit, non-interlaced PNG."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit(f"{path}: not a PNG")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        (n,) = struct.unpack(">I", data[pos:pos + 4])
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + n]
        pos += 12 + n
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
    w, h, depth, color_type, _, _, interlace = header
    channels = {0: 1, 2: 3, 4: 2, 6: 4}.get(color_type)
    if depth != 8 or interlace or channels is None:
        sys.exit(f"{path}: only 8-bit non-interlaced grey/RGB(A) PNGs are read here")
    raw = zlib.decompress(idat)
    stride = w * channels
    rows, prev = [], bytearray(stride)
    for y in range(h):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up, ul = prev[i], prev[i - channels] if i >= channels else 0
            line[i] = (line[i] + (0, left, up, (left + up) // 2, paeth(left, up, ul))[f]) & 0xFF
        prev = line
        rgba = bytearray()
        for x in range(w):
            px = line[x * channels:(x + 1) * channels]
            if channels == 1:
                px = bytes([px[0]] * 3 + [255])
            elif channels == 2:
                px = bytes([px[0]] * 3 + [px[1]])
            elif channels == 3:
                px = bytes(px) + b"\xff"
            rgba += px
        rows.append(rgba)
    return w, h, rows


def compare(a, b, max_diff=0, max_pixels=None, rect=None, outside=False):
    wa, ha, ra = read_png(a)
    wb, hb, rb = read_png(b)
    if (wa, ha) != (wb, hb):
        print(f"sizes differ: {wa}x{ha} and {wb}x{hb}")
        return 1
    x0, y0, w, h = rect or (0, 0, wa, ha)
    if outside:
        inside = lambda x, y: x0 <= x < x0 + w and y0 <= y < y0 + h  # noqa: E731
        pixels = [(x, y) for y in range(ha) for x in range(wa) if not inside(x, y)]
    else:
        pixels = [(x, y) for y in range(y0, y0 + h) for x in range(x0, x0 + w)]
    differing, largest = 0, 0
    for x, y in pixels:
        pa, pb = ra[y][4 * x:4 * x + 4], rb[y][4 * x:4 * x + 4]
        if pa[3] == 0 and pb[3] == 0:
            continue
        d = max(abs(pa[i] - pb[i]) for i in range(4))
        if d:
            differing += 1
            largest = max(largest, d)
    print(f"{differing} of {len(pixels)} pixels differ, by {largest} at most")
    return 0 if largest <= max_diff and (max_pixels is None or differing <= max_pixels) else 1


def changed(a, b, min_share):
    wa, ha, ra = read_png(a)
    _, _, rb = read_png(b)
    n = sum(ra[y][4 * x:4 * x + 4] != rb[y][4 * x:4 * x + 4] for y in range(ha) for x in range(wa))
    print(f"{n / (wa * ha):.3f} of the pixels differ")
    return 0 if n >= min_share * wa * ha else 1


def main(argv):
    cmd = argv[1]
    if cmd == "make":
        make(argv[2], int(argv[3]), int(argv[4]), argv[5])
        return 0
    if cmd == "compare":
        args, rect, outside = argv[4:], None, False
        for flag in ("--rect", "--outside"):
            if flag in args:
                i = args.index(flag)
                rect, args, outside = tuple(map(int, args[i + 1:i + 5])), args[:i], flag == "--outside"
        return compare(argv[2], argv[3], int(args[0]) if args else 0,
                       int(args[1]) if len(args) > 1 else None, rect, outside)
    if cmd == "changed":
        return changed(argv[2], argv[3], float(argv[4]))
    if cmd == "size":
        w, h, _ = read_png(argv[2])
        print(w, h)
        return 0
    if cmd == "pixel":
        _, _, rows = read_png(argv[2])
        x, y = int(argv[3]), int(argv[4])
        print(" ".join(str(v) for v in rows[y][4 * x:4 * x + 4]))
        return 0
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
