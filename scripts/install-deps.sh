#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-3.0-or-later
# Installs every Debian package the build, the tests, the benchmarks, the
# fuzzers and the demo need, for the release this machine runs: Debian 12
# (bookworm: GIMP 2.10, GTK 2) or Debian 13 (trixie: GIMP 3.0, GTK 3), read
# from /etc/os-release. Safe to run again: when everything is present it
# returns after one dpkg query, without touching the network.
#
#   install-deps.sh          install what is missing
#   install-deps.sh --list   print the packages, one a line, and install nothing
#
# MORVANE_DEPS_RELEASE=bookworm|trixie names the release instead of
# /etc/os-release (the Debian 13 stage lists the packages of its chroot so).
set -euo pipefail

release_codename() {
  if [ -n "${MORVANE_DEPS_RELEASE:-}" ]; then
    echo "$MORVANE_DEPS_RELEASE"
    return
  fi
  local id="" codename="" version=""
  if [ -r /etc/os-release ]; then
    id=$(. /etc/os-release && echo "${ID:-}")
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    version=$(. /etc/os-release && echo "${VERSION_ID:-}")
  fi
  if [ "$id" != debian ]; then
    echo "install-deps.sh: this is not Debian (/etc/os-release ID=${id:-none}); install the" \
         "packages listed by 'MORVANE_DEPS_RELEASE=trixie $0 --list' by hand" >&2
    exit 1
  fi
  case "$codename:$version" in
    bookworm:* | *:12) echo bookworm ;;
    trixie:* | *:13) echo trixie ;;
    *)
      echo "install-deps.sh: Debian ${codename:-$version} is neither 12 (bookworm) nor" \
           "13 (trixie); set MORVANE_DEPS_RELEASE to the nearer one" >&2
      exit 1 ;;
  esac
}

release=$(release_codename)

PACKAGES=(
  build-essential cmake pkg-config
  libgegl-dev libbabl-dev libglib2.0-dev libcairo2-dev rapidjson-dev zlib1g-dev
  gegl gir1.2-gegl-0.4 python3-gi
  libgtest-dev libgmock-dev libbenchmark-dev libeigen3-dev
  clang libclang-rt-dev
  # The C library's debugging symbols: the leak checker names the loader's
  # frames with them, which its suppressions match by function name.
  libc6-dbg
  locales
  # The Debian 13 stage of scripts/test.sh builds its chroot with it.
  debootstrap
  # The GIMP plug-in's tests: a virtual display, synthetic input, screenshots.
  xvfb xdotool x11-apps imagemagick
)
case "$release" in
  bookworm)
    # The GIMP 2.10 plug-in: GIMP with its development files (GTK 2).
    PACKAGES+=(gimp libgimp2.0-dev gtk2-engines-pixbuf) ;;
  trixie)
    # The GIMP 3 plug-in: GIMP with its development files (GTK 3) and the
    # introspection data its Python-Fu batch tests call it through.
    PACKAGES+=(gimp libgimp-3.0-dev gir1.2-gimp-3.0) ;;
  *)
    echo "install-deps.sh: no package list for '$release' (bookworm or trixie)" >&2
    exit 1 ;;
esac

if [ "${1:-}" = --list ]; then
  printf '%s\n' "${PACKAGES[@]}"
  exit 0
fi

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
