#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-3.0-or-later
# check_install.sh CMAKE BUILD_DIR CC KEYS_TEST C_SOURCE [CFLAGS...]
# Installs the built tree into temporary folders and checks what a host sees:
#  - the default install puts the module into $XDG_DATA_HOME/gegl-0.4/plug-ins,
#    where a fresh `gegl` (no GEGL_PATH) finds custom:morvane, and nowhere else
#    finds it; KEYS_TEST (test_installed_module) runs in that environment;
#  - morvane.pc resolves: C_SOURCE compiles against the installed headers and
#    links the installed module with its flags (and CFLAGS), and runs;
#  - MORVANE_INSTALL_SYSTEM=ON with DESTDIR puts the module into GEGL's
#    pluginsdir under DESTDIR.
# MORVANE_PRELOAD (sanitized builds) is preloaded into the gegl host.
set -euo pipefail
cmake=$1 build=$2 cc=$3 keys_test=$4 c_source=$5
shift 5
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# XDG_CONFIG_HOME: the GIMP plug-in, when built, installs into a temporary GIMP folder too.
env -u GEGL_PATH -u GIMP2_DIRECTORY XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" "$cmake" --install "$build" --prefix "$tmp/prefix" >/dev/null
plugin=$tmp/data/gegl-0.4/plug-ins/morvane.so
[ -f "$plugin" ] || fail "module not installed at $plugin"
for h in arap_grid.h morvane.h; do
  [ -f "$tmp/prefix/include/morvane/$h" ] || fail "header $h not installed"
done

# A fresh host process with the temporary folder as its per-user data dir.
host() {
  local data=$1; shift
  env -u GEGL_PATH XDG_DATA_HOME="$data" LD_PRELOAD="${MORVANE_PRELOAD:-}" "$@"
}
host "$tmp/data" gegl --exists custom:morvane || fail "gegl does not find the installed module"
mkdir -p "$tmp/empty"
if host "$tmp/empty" gegl --exists custom:morvane; then
  fail "custom:morvane is found without the per-user install (another copy is installed?)"
fi
env -u GEGL_PATH XDG_DATA_HOME="$tmp/data" "$keys_test"

pc=$(find "$tmp/prefix" -name morvane.pc)
[ -n "$pc" ] || fail "morvane.pc not installed"
export PKG_CONFIG_PATH=${pc%/morvane.pc}
[ "$(pkg-config --variable=moduledir morvane)" = "${plugin%/morvane.so}" ] ||
  fail "morvane.pc names $(pkg-config --variable=moduledir morvane)"
# shellcheck disable=SC2046  # pkg-config prints a list of flags
"$cc" "$@" -o "$tmp/host" "$c_source" $(pkg-config --cflags --libs morvane)
"$tmp/host" >/dev/null || fail "program linked with morvane.pc failed"

DESTDIR="$tmp/stage" "$cmake" -DMORVANE_INSTALL_SYSTEM=ON -DCMAKE_INSTALL_PREFIX=/usr \
  -P "$build/cmake_install.cmake" >/dev/null
system_plugin=$tmp/stage$(pkg-config --variable=pluginsdir gegl-0.4)/morvane.so
[ -f "$system_plugin" ] || fail "system install did not write $system_plugin"

echo "install checks passed"
