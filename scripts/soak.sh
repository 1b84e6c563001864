#!/usr/bin/env bash
# The fault soak: many seeded runs of the program with random faults and
# kills, each checked against its invariants, then many clients at once
# against one nginx; writes docs/reliability.md. Installs what is missing and
# builds in Release (preset `default`) unless --build names a build. Options
# go to tests/soak/soak.py (--help); exit status 0: no breach, 1: a breach,
# 2: a usage error or a machine that cannot run it.
set -euo pipefail
cd "$(dirname "$0")/.."

case " $* " in
  *" --help "* | *" -h "* | *" --build "* | *" --build="* | *" --report "* | *" --report="*) ;;
  *)
    bash scripts/install-deps.sh >&2
    cmake --preset default >/dev/null
    cmake --build --preset default --target vellquarn-bootstrapper xattr >&2
    ;;
esac
export PYTHONPATH="$PWD/tests${PYTHONPATH:+:$PYTHONPATH}"  # the harness package
exec python3 -B tests/soak/soak.py "$@"
