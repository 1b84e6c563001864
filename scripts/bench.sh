#!/usr/bin/env bash
# Installs what is missing, builds in Release (preset `default`) and runs the
# benchmark: the bootstrapper against curl and md5sum on the same files and
# hosts. Writes docs/benchmark.md and docs/benchmark-scaling.png; its work
# folder is out/bench-<time>/. Options go to bench/runner/bench.py (--help).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target vellquarn-bootstrapper vellquarn-publish xattr
export PYTHONPATH="$PWD/tests${PYTHONPATH:+:$PYTHONPATH}"  # the harness package
exec python3 -B bench/runner/bench.py "$@"
