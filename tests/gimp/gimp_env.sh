# SPDX-License-Identifier: LGPL-3.0-or-later
# gimp_env.sh: sourced by the GIMP tests. Makes a private GIMP home with
# the built plug-in and module installed as cmake --install puts them, and
# defines run_gimp, which runs a command in it.
#   $1 work folder, emptied and made here (out holds its absolute path)
#   $2 the built plug-in   $3 the built morvane.so
# MV_GIMP_VERSION names GIMP's folder: 2.10 (the default) or 3.0.
# The home is a temporary folder outside the work folder, removed at exit:
# the work folder may lie in the build tree, which is on GEGL_PATH in other
# tests, and GEGL loads every morvane.so it finds below a folder of its path.
rm -rf "$1"
mkdir -p "$1"
out=$(cd "$1" && pwd)
mv_home=$(mktemp -d "${TMPDIR:-/tmp}/morvane-gimp-home-XXXXXX")
trap 'mv_cleanup' EXIT
mv_cleanup() {
  if declare -F mv_before_cleanup >/dev/null; then mv_before_cleanup; fi
  rm -rf "$mv_home"
}
mv_gimpdir=$mv_home/.config/GIMP/${MV_GIMP_VERSION:-2.10}
# (the data folders too, which GIMP writes at exit and does not create)
for d in brushes dynamics gradients palettes patterns tool-presets; do
  mkdir -p "$mv_gimpdir/$d"
done
mkdir -p "$mv_gimpdir/plug-ins/morvane-pin-warp" "$mv_home/.local/share/gegl-0.4/plug-ins"
install -m 755 "$2" "$mv_gimpdir/plug-ins/morvane-pin-warp/morvane-pin-warp"
install -m 644 "$3" "$mv_home/.local/share/gegl-0.4/plug-ins/morvane.so"

# An empty HOME with nothing pointing elsewhere: GIMP uses
# $HOME/.config/GIMP/VERSION, GEGL its per-user folder below $HOME.
# A UTF-8 locale, so that GLib prints GIMP's messages with their own
# characters (… and ·) instead of replacing them.
run_gimp() {
  env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME -u GIMP2_DIRECTORY -u GIMP3_DIRECTORY -u GEGL_PATH \
    HOME="$mv_home" LC_ALL=C.UTF-8 "$@"
}

# The gegl command with the same module, for the reference pictures.
run_gegl() {
  env -u XDG_DATA_HOME -u GEGL_PATH HOME="$mv_home" LC_ALL=C.UTF-8 gegl "$@"
}

# The gegl command's picture of one text as an 8-bit PNG, as GIMP exports
# an 8-bit image (the -o output would be 16-bit):
#   gegl_reference PICTURE OUT TEXT   (both pictures in $out; stderr to OUT.log)
gegl_reference() {
  run_gegl "$out/$1" -o "$out/unused.png" -- custom:morvane params-json=" $3" \
    gegl:png-save path="$out/$2" bitdepth=8 2>"$out/$2.log"
}

# A Scheme string literal of a text.
scheme_string() {
  local s=${1//\\/\\\\}
  printf '"%s"' "${s//\"/\\\"}"
}
