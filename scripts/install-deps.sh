#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-3.0-or-later
# Installs every Debian package the build, the tests, the benchmarks, the
# fuzzers and the demo need. Safe to run again: when everything is present it
# returns after one dpkg query, without touching the network.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config
  libgegl-dev libbabl-dev libglib2.0-dev libcairo2-dev rapidjson-dev zlib1g-dev
  gegl gir1.2-gegl-0.4 python3-gi
  libgtest-dev libgmock-dev libbenchmark-dev libeigen3-dev
  clang libclang-rt-dev
  locales
  # The GIMP 2.10 plug-in and its tests: GIMP with its development files
  # (GTK 2), a virtual display, synthetic input, screenshots.
  gimp libgimp2.0-dev gtk2-engines-pixbuf
  xvfb xdotool x11-apps imagemagick
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
