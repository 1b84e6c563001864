#!/usr/bin/env bash
# Installs every Debian package that building, testing and running the
# project needs. Safe to run again: it only installs what is missing.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ make pkg-config
  qtbase5-dev libqt5svg5-dev libssl-dev
  # the same sources against Qt 6 (preset ci-qt6)
  qt6-base-dev qt6-svg-dev
  # tests
  libgtest-dev libbenchmark-dev python3 python3-pytest
  openssl iproute2 util-linux ca-certificates
  # the macOS bundle script, which cannot run here, is at least linted
  shellcheck
  # the publishing tool's Debian package: dpkg-shlibdeps computes its Depends
  dpkg-dev
  # the macOS checks: LLVM's Mach-O linker (ld64.lld-14 signs x86-64 files ad
  # hoc) and llvm-install-name-tool, llvm-lipo, llvm-otool for Apple's tools
  lld-14 llvm
  # the content hosts of the demo, the benchmark and the publishing tests
  nginx-light
  # a real runtime for the publishing tests (jlink)
  openjdk-17-jdk-headless
  # the benchmark (scripts/bench.sh): its baselines and plot
  curl aria2 time gnuplot-nox
  # Clang: the sanitizer build (preset asan) and the manifest reader's fuzz
  # target (libFuzzer); the product's own compiler on the Mac is a Clang
  clang libclang-rt-dev
  # screenshots and real windows
  xvfb xauth x11-apps x11-utils xcompmgr imagemagick
  # the locales the end-to-end tests run the program under
  locales
)

# npm installs the pinned Zig of the macOS checks (scripts/macos/zig); a
# Node.js of one's own that brings npm will do.
if ! command -v npm >/dev/null; then packages+=(npm); fi

# Locales the tests need, generated once (C.UTF-8 is built into glibc).
locales=(en_US.UTF-8 ru_RU.UTF-8)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

SUDO=()
if [[ $(id -u) -ne 0 ]]; then SUDO=(sudo); fi

if ((${#missing[@]} == 0)); then
  echo "install-deps: all packages present"
else
  echo "install-deps: installing ${missing[*]}"
  "${SUDO[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
fi

available=$(locale -a 2>/dev/null | tr '[:upper:]' '[:lower:]' | sed 's/utf-8/utf8/')
for name in "${locales[@]}"; do
  wanted=$(tr '[:upper:]' '[:lower:]' <<<"${name/UTF-8/utf8}")
  if ! grep -qx "$wanted" <<<"$available"; then
    echo "install-deps: generating the locale $name"
    "${SUDO[@]}" localedef -i "${name%%.*}" -f UTF-8 "$name"
  fi
done

# Zig for the macOS checks, exactly as package-lock.json pins it (version
# and integrity), from the npm registry; again only when the lock changed.
zig_folder=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/macos/zig
stamp=$zig_folder/node_modules/.installed-package-lock.json
if ! cmp -s "$zig_folder/package-lock.json" "$stamp" 2>/dev/null; then
  echo "install-deps: installing Zig (npm ci in scripts/macos/zig)"
  npm ci --prefix "$zig_folder" --ignore-scripts --no-audit --no-fund >/dev/null
  cp "$zig_folder/package-lock.json" "$stamp"
fi
