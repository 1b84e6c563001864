#!/usr/bin/env bash
# Tries a release before it goes out: serves a folder laid out as the content
# hosts serve it (launcher/launcher_runtime.json and its objects or files) on
# both content hosts, under the build's host names, with deploy/nginx's
# configuration, in a private namespace on loopback, and runs a command there
# (a shell when none is given). The hosts' logs stay in out/stage-<time>/.
#
#   bash scripts/stage.sh [--build DIR] [--fallback DIR] [--down primary|fallback]
#                         [--logs DIR] DIR [-- COMMAND...]
#
# The stage is the test harness's own (tests/harness/stage.py; --help there).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export PYTHONPATH="$root/tests${PYTHONPATH:+:$PYTHONPATH}"  # the harness package
exec python3 -B -m harness.stage "$@"
