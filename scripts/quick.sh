#!/usr/bin/env bash
# The quick tier, for every day: one Debug build (warnings as errors) in
# build/quick, then the unit tests, a handful of end-to-end smoke cases and
# the formatting check, as many at once as the machine has cores. About two
# minutes on two cores once the packages are there. The full gate is
# scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset quick >/dev/null
cmake --build --preset quick
ctest --preset quick -j "$(nproc)"
