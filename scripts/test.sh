#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-3.0-or-later
# Runs every test: installs what is missing, builds the module and the tests
# with GCC in build/ (optimised) and in build-sanitize/ (AddressSanitizer and
# UndefinedBehaviorSanitizer) and with Clang in build-clang/, and runs the
# whole suite in all three, runs the stress test under ThreadSanitizer
# (build-tsan/) and the render tests without the AVX2 variants
# (build-noclones/) (scripts/test-steps.sh), runs every fuzz target for a
# bounded time (scripts/fuzz.sh; FUZZ_SECONDS, default 60), and then builds
# and tests once more on Debian 13 in a chroot (scripts/test-debian13.sh;
# MORVANE_D13=0 leaves that stage out, MORVANE_D13_FULL=1 runs every build
# there). Warnings are errors here.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

./scripts/test-steps.sh gcc clang sanitize tsan noclones

echo "== fuzzing (libFuzzer; address, undefined) =="
./scripts/fuzz.sh

if [ "${MORVANE_D13:-1}" = 0 ]; then
  echo "== Debian 13 stage: left out (MORVANE_D13=0) =="
else
  ./scripts/test-debian13.sh
fi

echo "all tests passed"
