#!/usr/bin/env bash
# The quick tier, for every day: the gate's first build tree (preset ci,
# Release, warnings as errors, build/ci), then the unit tests, a handful of
# end-to-end smoke cases and the formatting check, as many at once as the
# machine has cores. Sharing the tree keeps the gate's first stage warm. The
# full gate is scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset ci >/dev/null
cmake --build --preset ci
ctest --preset quick -j "$(nproc)"
