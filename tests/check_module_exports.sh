#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-3.0-or-later
# check_module_exports.sh MODULE: the loadable module exports exactly its ABI
# (the solver's handle functions, the preview renderer, the vertex file
# writer, the pin text reader and GEGL's two entry points), no more, no less.
set -euo pipefail
want="arap_grid_add_pin arap_grid_add_pin_sim arap_grid_add_point_pin arap_grid_free arap_grid_new
arap_grid_reset_pins arap_grid_set_cell_weights arap_grid_set_fold_free arap_grid_set_pin_edge arap_grid_solve
arap_grid_verts gegl_module_query gegl_module_register mv_read_pin_text mv_render_preview
mv_write_vertex_file"
have=$(nm -D --defined-only "$1" | awk '$2 ~ /^[TDBRW]$/ { print $3 }' | sed 's/@.*//' | sort -u)
want=$(tr ' ' '\n' <<<"$want" | sed '/^$/d' | sort -u)
if [ "$have" != "$want" ]; then
  echo "FAIL: the module's exports differ from its ABI (< exported, > expected):"
  diff <(echo "$have") <(echo "$want") || true
  exit 1
fi
echo "module exports: $(wc -l <<<"$have") functions, as expected"
