#!/bin/sh
# SPDX-License-Identifier: LGPL-3.0-or-later
# warp.sh IN.png OUT.png [PARAMS.json]: the `gegl` command line host with
# custom:morvane, its parameters read from a file (params.json beside this
# script by default; every key is explained in the README's key table).
#
# GEGL finds the module when it is installed (cmake --install build), or
# through GEGL_PATH, which replaces GEGL's module path and so must name
# GEGL's own plug-ins too:
#   GEGL_PATH=build:$(pkg-config --variable=pluginsdir gegl-0.4) \
#       examples/cli/warp.sh in.png out.png
set -eu
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: $0 IN.png OUT.png [PARAMS.json]" >&2
  exit 2
fi
# gegl itself would only print an error and copy the input unchanged.
gegl --exists custom:morvane ||
  { echo "custom:morvane not found: install the module or set GEGL_PATH" >&2; exit 1; }
params=$(cat "${3:-$(dirname "$0")/params.json}")
# The value must not start with '{' (GEGL's chain syntax takes that for
# keyframes, and '[' for a sub-chain): hence the leading space.
exec gegl "$1" -o "$2" -- custom:morvane params-json=" $params"
