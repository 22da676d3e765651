#!/usr/bin/env bash
# Tests of the GIMP 2.10 plug-in with GIMP itself: installs what is missing,
# builds in build/ and runs
#   - the plug-in's unit and GEGL tests and GIMP in batch mode (also part of
#     the default ctest run; about 30 s),
#   - the dialog under Xvfb, driven with xdotool (about 20 s; needs no
#     display of yours). Its screenshots stay in build/tests/gimp/dialog-output.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc 2>/dev/null || echo 2)" --target morvane morvane-pin-warp \
  test_pin_warp_logic test_pin_warp_gegl
ctest --test-dir build -R 'pin_warp|gimp' --output-on-failure
echo "== the dialog under Xvfb =="
./tests/gimp/gimp_dialog_test.sh build/gimp-plug-in/morvane-pin-warp/morvane-pin-warp \
  build/morvane.so build/tests/gimp/dialog-output
