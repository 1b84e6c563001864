#!/usr/bin/env bash
# Photographs the status window of the real program into docs/window.png.
#
# The program runs under Xvfb (the harness's display, tests/harness/display.py:
# with xcompmgr, when present, so that the translucent corners show) in a
# network namespace of its own, where both
# content hosts resolve to a local port that accepts connections and never
# answers: the manifest request hangs, and the window keeps showing
# "Waiting for data" while it is captured. Nothing leaves the machine.
#
#   scripts/screenshot.sh [output.png]
#
# BUILD_DIR  build folder to use, built if the program is missing
#            (default: build/default)
# PROGRAM    the program to start (default: the build's, from its build-facts.json)
#
# Needs: xvfb, x11-utils, imagemagick, iproute2, util-linux, python3;
# xcompmgr is optional.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

if [[ ${1:-} != --inside ]]; then
    output=$(realpath -m "${1:-$root/docs/window.png}")
    build=${BUILD_DIR:-$root/build/default}
    if [[ ! -f $build/build-facts.json ]]; then
        cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release
    fi
    cmake --build "$build" --target vellquarn-bootstrapper -j2
    fact() {
        python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' \
            "$build/build-facts.json" "$1"
    }
    program=${PROGRAM:-$(fact program)}
    # The content hosts are build settings, each optionally with a port.
    hosts=("$(fact primary_host)" "$(fact fallback_host)")
    mkdir -p "$(dirname "$output")"
    # A new user, network and mount namespace: no route out, and a private
    # /etc/hosts.
    exec unshare --map-root-user --net --mount \
        bash "${BASH_SOURCE[0]}" --inside "$(realpath "$program")" "$output" "${hosts[@]}"
fi

program=$2
output=$3
shift 3

work=$(mktemp -d)
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

ip link set lo up

# Both hosts point at loopback; every port they use gets a listener that
# accepts and stays silent.
cp /etc/hosts "$work/hosts"
ports=()
for entry in "$@"; do
    host=${entry%%:*}
    port=443
    [[ $entry == *:* ]] && port=${entry##*:}
    echo "127.0.0.1 $host" >>"$work/hosts"
    ports+=("$port")
done
mount --bind "$work/hosts" /etc/hosts
python3 - "${ports[@]}" <<'PY' &
import socket, sys, time
held = []
for port in sorted(set(sys.argv[1:])):
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", int(port)))
    server.listen(16)
    held.append(server)
time.sleep(120)  # long past the program's request time limits
PY
pids+=($!)

# The harness's display: Xvfb at the design's size, xcompmgr when present,
# the window photographed once it has been shown for a moment.
mkdir -p "$work/home" "$work/display"
geometry=$(env -u VQN_BOOTSTRAPPER HOME="$work/home" LANG=C.UTF-8 LC_ALL=C.UTF-8 \
    QT_QPA_PLATFORM=xcb PYTHONPATH="$root/tests" \
    python3 -m harness.display --only-text "Waiting for data" "$output" "$work/display" \
    "$program") || exit 1
echo "screenshot: wrote $output ($geometry)"
