#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-3.0-or-later
# Tests of the GIMP plug-in with GIMP itself, for the system's GIMP (2.10 or
# 3): installs what is missing, builds in build/ and runs
#   - the plug-in's unit and GEGL tests and GIMP in batch mode (also part of
#     the default ctest run; about 30 s),
#   - the dialog under Xvfb, driven with xdotool, twice: on the whole
#     drawable and with a selection and "Allow folds" ticked (about 20 s each with GIMP 2.10, 35 s
#     with GIMP 3, whose test runs the dialog twice, the second time editing
#     the filter the first made; needs no display of yours). Screenshots stay
#     in build/tests/gimp/dialog-output*.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
if pkg-config --exists gimp-3.0; then
  target=morvane-pin-warp-3 plugin=build/gimp3-plug-in/morvane-pin-warp/morvane-pin-warp
  export MV_GIMP_VERSION=3.0
else
  target=morvane-pin-warp plugin=build/gimp-plug-in/morvane-pin-warp/morvane-pin-warp
fi
cmake --build build -j"$(nproc 2>/dev/null || echo 2)" --target morvane "$target" \
  test_pin_warp_logic test_pin_warp_gegl
ctest --test-dir build -R 'pin_warp|gimp' --output-on-failure
echo "== the dialog under Xvfb =="
./tests/gimp/gimp_dialog_test.sh "$plugin" build/morvane.so build/tests/gimp/dialog-output
echo "== the dialog with a selection and folds allowed =="
PIN_WARP_TEST_SELECTION="60 40 180 140" PIN_WARP_TEST_ALLOW_FOLDS=1 \
  ./tests/gimp/gimp_dialog_test.sh "$plugin" build/morvane.so build/tests/gimp/dialog-output-selection
echo "gimp tests passed"
