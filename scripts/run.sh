#!/usr/bin/env bash
# The main job: installs what is missing, builds the program in Release and
# shows it at work. Two local HTTPS content hosts (loopback only, private
# network namespace) serve a sample runtime; the program runs three times in
# a real window (your display, otherwise Xvfb): a cold start, a warm start
# and a failover. Screenshots, logs and an account go to out/run-<time>/.
# With --runtime DIR they serve your own runtime folder instead.
#
#   bash scripts/run.sh [--big | --runtime DIR] [--russian] [--stalled-host] [--rate MB/S] [--xvfb]
#                       [--out DIR]
#
# The options are those of scripts/demo/demo.py (see --help there).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Built in the project's folder; the demo runs in the caller's, so that a
# relative --runtime names what it names there.
(
  cd "$root"
  bash scripts/install-deps.sh
  cmake --preset default >/dev/null
  cmake --build --preset default --target vellquarn-bootstrapper vellquarn-publish xattr
)

export PYTHONPATH="$root/tests${PYTHONPATH:+:$PYTHONPATH}"  # the harness package
exec python3 -B "$root/scripts/demo/demo.py" --build-dir "$root/build/default" "$@"
