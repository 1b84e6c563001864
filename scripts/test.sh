#!/usr/bin/env bash
# The full gate (CI runs it): installs what is missing (Zig for the macOS
# checks too), builds, and runs every test: a short run of the manifest
# reader's fuzz target, then the Release build with warnings as errors (unit
# and end-to-end tests, formatting, and the Mac's facts checked on Linux:
# every product unit compiled for x86_64-macos, a configure for macOS, the
# bundle checker), the same built with Clang under AddressSanitizer +
# UndefinedBehaviorSanitizer, and the thread-heavy tests under
# ThreadSanitizer, then the Release build against Qt 6 (whose end-to-end
# tests also compare its window with the Qt 5 build's, and which compiles
# every unit for the Mac against Qt 6's headers), and last a short fault soak
# of the ci build (scripts/soak.sh, a fixed seed, about a minute). Every test
# has a time limit, and as many run at once as the machine has cores. The
# daily loop is the quick tier, scripts/quick.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(nproc)

# The manifest reader under libFuzzer for a while: a crash, a hang or a path
# out of the runtime folder fails the run.
echo "=== fuzz ==="
cmake -S . -B build/fuzz -G Ninja -DVQN_FUZZ=ON -DVQN_BUILD_TESTS=OFF \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build/fuzz --target vqn_manifest_fuzz
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
LSAN_OPTIONS=suppressions=fuzz/lsan.supp build/fuzz/fuzz/vqn_manifest_fuzz \
  -max_total_time=45 -timeout=10 -rss_limit_mb=2048 -artifact_prefix=build/fuzz/ \
  "$corpus" fuzz/corpus

for preset in ci asan tsan ci-qt6; do
  echo "=== $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset" -j "$jobs"
done

echo "=== soak ==="
bash scripts/soak.sh --build build/ci --seed 47 --runs 12 --jobs 4 --clients 8 --no-docs
