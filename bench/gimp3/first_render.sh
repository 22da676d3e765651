#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-3.0-or-later
# first_render.sh MODULE [ROUNDS]
# What a Pin Warp filter costs in GIMP 3's core the first time it renders:
# gimp-console-3.0 loads a 1000 x 800 picture, appends custom:morvane with a
# 256 x 256 lattice and three pins (settings and pins only, as Pin Warp
# writes it) and exports it twice, then the same with its 15 x 15 peer, in
# alternating rounds. The first export of the 256 x 256 text includes the
# operation's cold solve; the second one (and one on a new image with the
# same text) comes from the module's cache. Prints the seconds of each and
# the ratios to the 15 x 15 peer of the same round. A benchmark: it fails
# on nothing slow.
set -euo pipefail
module=$1 rounds=${2:-3}
here=$(cd "$(dirname "$0")" && pwd)
home=$(mktemp -d "${TMPDIR:-/tmp}/morvane-gimp3-bench-XXXXXX")
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/.config/GIMP/3.0" "$home/.local/share/gegl-0.4/plug-ins"
install -m 644 "$module" "$home/.local/share/gegl-0.4/plug-ins/morvane.so"
"$here/../../tests/gimp/png_tool.py" make "$home/big.png" 1000 800 rgba
cat >"$home/bench.py" <<'PY'
import os, time
import gi
gi.require_version("Gimp", "3.0")
from gi.repository import Gimp, Gio
home, rounds = os.environ["HOME"], int(os.environ["MV_ROUNDS"])
def file(name):
    return Gio.File.new_for_path(os.path.join(home, name))
def timed(cols, salt):
    image = Gimp.file_load(Gimp.RunMode.NONINTERACTIVE, file("big.png"))
    layer = image.get_layers()[0]
    f = Gimp.DrawableFilter.new(layer, "custom:morvane", "Pin Warp")
    # A new text each round (the salt moves one pin by a hair), so that the
    # first export solves.
    f.get_config().set_property("params-json", '{"cols": %d, "rows": %d, "pin_edge": 1, "pins_flat": '
                                '[500, 400, %.3f, -40, 200, 200, 0, 0, 800, 600, -30, 20]}' % (cols, cols, 60 + salt))
    f.update()
    layer.append_filter(f)
    seconds = []
    for _ in range(2):
        t = time.perf_counter()
        Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image, file("out.png"), None)
        seconds.append(time.perf_counter() - t)
    image.delete()
    return seconds
for r in range(rounds):
    small, large = timed(15, r * 0.001), timed(256, r * 0.001)
    print("ROUND %d: 15 x 15 first %.2f s, again %.2f s; 256 x 256 first %.2f s (%.1f x), again %.2f s (%.1f x)"
          % (r, small[0], small[1], large[0], large[0] / small[0], large[1], large[1] / small[1]))
PY
env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u GEGL_PATH -u GIMP3_DIRECTORY HOME="$home" MV_ROUNDS="$rounds" \
  LC_ALL=C.UTF-8 gimp-console-3.0 -i --batch-interpreter=python-fu-eval \
  -b "exec(open('$home/bench.py').read())" --quit 2>&1 | grep '^ROUND'
