#!/usr/bin/env bash
# Installs every Debian package that building, testing and running the
# project needs. Safe to run again: it only installs what is missing.
set -euo pipefail

packages=(
  # build
  cmake g++ make pkg-config
  qtbase5-dev libqt5svg5-dev libssl-dev
  # tests
  libgtest-dev libbenchmark-dev python3 python3-pytest
  openssl iproute2 util-linux ca-certificates
  # the benchmark (scripts/bench.sh): its baselines and plot
  curl time gnuplot-nox
  # the manifest reader's fuzz target (libFuzzer)
  clang-14 libclang-rt-14-dev
  # screenshots and real windows
  xvfb xauth x11-apps x11-utils xcompmgr imagemagick
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if ((${#missing[@]} == 0)); then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=()
if [[ $(id -u) -ne 0 ]]; then SUDO=(sudo); fi
echo "install-deps: installing ${missing[*]}"
"${SUDO[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
