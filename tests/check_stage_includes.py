#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-3.0-or-later
"""Checks that operation/ includes only along its stages.

The module's folders are stages in the order a request passes them; a file
may include headers of its own stage and of the stages before it, the
solver's public headers, and system headers. Only the files that implement
the functions declared in morvane.h may include it. Usage:

    check_stage_includes.py OPERATION_DIR STAGE [STAGE ...] -- FILE [FILE ...]

where the STAGEs come in order and the FILEs after "--" are the ones allowed
to include morvane.h (paths relative to OPERATION_DIR). Prints every include
that breaks the rule and exits 1 if there is one.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOLVER_HEADERS = {"arap_grid.h", "lattice_geometry.h"}


def stage_of(rel, stages):
    """The stage index of a path relative to operation/, or None at the top."""
    first = rel.split("/", 1)[0]
    return stages.index(first) if "/" in rel and first in stages else None


def problems_in(path, rel, stages, morvane_users):
    own = stage_of(rel, stages)
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            target = m.group(1)
            where = f"{rel}:{number}: includes \"{target}\""
            if target in SOLVER_HEADERS:
                continue
            if target == "morvane.h":
                if rel not in morvane_users:
                    yield where + ": only the files that implement morvane.h may include it"
                continue
            if "/" not in target or target.split("/", 1)[0] not in stages:
                yield where + ": name a module header by its stage folder"
                continue
            theirs = stages.index(target.split("/", 1)[0])
            if own is not None and theirs > own:
                yield where + f": stage {stages[own]} may not include the later stage {stages[theirs]}"


def main(argv):
    if "--" not in argv or len(argv) < 4:
        sys.stderr.write(__doc__)
        return 2
    cut = argv.index("--")
    root, stages, morvane_users = argv[1], argv[2:cut], set(argv[cut + 1:])
    found = []
    for top, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith((".h", ".hpp", ".c", ".cpp")):
                continue
            path = os.path.join(top, name)
            rel = os.path.relpath(path, root).replace(os.sep, "/")
            if "/" in rel and rel.split("/", 1)[0] not in stages:
                found.append(f"{rel}: in a folder that is no stage")
                continue
            found.extend(problems_in(path, rel, stages, morvane_users))
    for line in found:
        print(line)
    if found:
        return 1
    print(f"stage includes hold: {' -> '.join(stages)} -> the GEGL class")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
