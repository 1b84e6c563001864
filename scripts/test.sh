#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: a short run of the
# manifest reader's fuzz target, then the Release build with warnings as
# errors (unit and end-to-end tests), the same under AddressSanitizer +
# UndefinedBehaviorSanitizer, the thread-heavy tests under ThreadSanitizer,
# and last the Release build against Qt 6, whose end-to-end tests also
# compare its window with the Qt 5 build's.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

# The manifest reader under libFuzzer for a while: a crash, a hang or a path
# out of the runtime folder fails the run.
echo "=== fuzz ==="
cmake -S . -B build/fuzz -DVQN_FUZZ=ON -DVQN_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build build/fuzz -j 2 --target vqn_manifest_fuzz
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
LSAN_OPTIONS=suppressions=fuzz/lsan.supp build/fuzz/fuzz/vqn_manifest_fuzz \
  -max_total_time=45 -timeout=10 -rss_limit_mb=2048 -artifact_prefix=build/fuzz/ \
  "$corpus" fuzz/corpus

for preset in ci asan tsan ci-qt6; do
  echo "=== $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j 2
  ctest --preset "$preset"
done
