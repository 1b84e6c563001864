#!/usr/bin/env bash
# Installs what is missing, builds in Release (preset `default`) and runs the
# benchmark: the bootstrapper against the floor of its own transfer design and
# against curl and md5sum on the same files and hosts. Writes docs/benchmark.md
# and docs/benchmark-scaling.png; its work folder is out/bench-<time>/.
# Options go to bench/runner/bench.py (--help).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
# VQN_BUILD_BENCH: the floor of our own transfer design, one of the contenders.
cmake --preset default -DVQN_BUILD_BENCH=ON >/dev/null
cmake --build --preset default --target vellquarn-bootstrapper vellquarn-publish xattr \
  vqn-transfer-floor
export PYTHONPATH="$PWD/tests${PYTHONPATH:+:$PYTHONPATH}"  # the harness package
exec python3 -B bench/runner/bench.py "$@"
