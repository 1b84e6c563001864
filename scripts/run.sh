#!/usr/bin/env bash
# The main job: installs what is missing, builds the program in Release and
# starts it in a real window (on your display, otherwise under Xvfb).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j 2

program=build/default/src/vellquarn-bootstrapper
export HOME="${VQN_RUN_HOME:-$(mktemp -d)}"
export PATH="$PWD/build/default/src:$PATH"

# No content host is reachable from here: keep the run off the network so
# that nothing leaves this machine.
run() { unshare -rn -- "$@"; }

if [[ -n "${DISPLAY:-}" ]]; then
  run "$program" || true
else
  xvfb-run -a -s "-screen 0 1920x1080x24" unshare -rn -- "$program" || true
fi
