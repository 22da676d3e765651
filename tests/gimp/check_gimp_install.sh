#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-3.0-or-later
# check_gimp_install.sh CMAKE BUILD_DIR GIMP_LIBDIR VERSION DIRECTORY_VARIABLE
# cmake --install puts the GIMP plug-in where gimptool would: GIMP's
# per-user folder (DIRECTORY_VARIABLE, GIMP2_DIRECTORY or GIMP3_DIRECTORY,
# else XDG_CONFIG_HOME/GIMP/VERSION, else ~/.config/GIMP/VERSION) in
# plug-ins/NAME/NAME, executable; with MORVANE_INSTALL_SYSTEM=ON GIMP's own
# plug-in folder (under DESTDIR).
set -euo pipefail
cmake=$1 build=$2 gimplibdir=$3 version=$4 dirvar=$5
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
name=morvane-pin-warp

install_as() {  # install_as ENV... : everything to temporary folders
  env -u GEGL_PATH -u GIMP2_DIRECTORY -u GIMP3_DIRECTORY -u XDG_CONFIG_HOME XDG_DATA_HOME="$tmp/data" "$@" \
    "$cmake" --install "$build" --prefix "$tmp/prefix" >/dev/null
}
check() {
  [ -x "$1/plug-ins/$name/$name" ] || fail "not installed as $1/plug-ins/$name/$name"
  echo "installed into $1/plug-ins/$name/"
}
install_as HOME="$tmp/home"
check "$tmp/home/.config/GIMP/$version"
install_as HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config"
check "$tmp/config/GIMP/$version"
install_as HOME="$tmp/home" "$dirvar=$tmp/gimpdir"
check "$tmp/gimpdir"
install_as HOME="$tmp/home" "$dirvar=relative"
check "$tmp/home/relative"
DESTDIR="$tmp/stage" "$cmake" -DMORVANE_INSTALL_SYSTEM=ON -DCMAKE_INSTALL_PREFIX=/usr \
  -P "$build/cmake_install.cmake" >/dev/null
check "$tmp/stage$gimplibdir"
echo "gimp install checks passed"
