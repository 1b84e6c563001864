#!/usr/bin/env bash
# The full gate (CI runs it), ordered to fail fast on two cores: what is
# cheapest and most often wrong runs first, and every stage stops at its
# first failing test.
#   format   clang-format over the tree (seconds)
#   ci       Release with warnings as errors: unit tests first, then the
#            end-to-end suite, the nginx configuration, the README's install
#            recipes and the publishing tool's Debian package (made, unpacked
#            with dpkg-deb, its tool run), and the Mac's facts checked on
#            Linux (every product unit compiled for x86_64-macos, a configure
#            for macOS, the bundle checker)
#   ci-qt6   the same against Qt 6; its window is compared line by line with
#            the ci build's program, so it comes after ci
#   asan     Clang with AddressSanitizer + UndefinedBehaviorSanitizer
#   tsan     ThreadSanitizer: builds and runs the unit tests only
#   fuzz     the manifest reader under libFuzzer for 45 s
#   soak     a short fault soak of the ci build (a fixed seed, about a minute)
# Each build stage is a CMake workflow preset (CMakePresets.json). Every test
# has a time limit; as many run at once as the machine has cores. The daily
# loop is the quick tier, scripts/quick.sh, which shares the ci build tree.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
export CTEST_PARALLEL_LEVEL=$(nproc)

started=$SECONDS
stage_names=()
stage_seconds=()
stage=""
stage_start=0
finish_stage() {
  if [[ -n $stage ]]; then
    stage_names+=("$stage")
    stage_seconds+=($((SECONDS - stage_start)))
  fi
}
begin() {
  finish_stage
  stage=$1
  stage_start=$SECONDS
  printf '=== %s (at %d s) ===\n' "$stage" $((SECONDS - started))
}
corpus=""
report() {
  local status=$?
  [[ -z $corpus ]] || rm -rf "$corpus"
  finish_stage
  echo "=== stages (seconds) ==="
  for i in "${!stage_names[@]}"; do
    printf '%-8s %5d\n' "${stage_names[$i]}" "${stage_seconds[$i]}"
  done
  if ((status == 0)); then
    printf 'gate passed in %d s\n' $((SECONDS - started))
  else
    printf 'gate FAILED in stage %s after %d s\n' "$stage" $((SECONDS - started))
  fi
}
trap report EXIT

begin format
python3 -B scripts/check_format.py

for preset in ci ci-qt6 asan tsan; do
  begin "$preset"
  cmake --workflow --preset "$preset"
done

# A crash, a hang or a path out of the runtime folder fails the run.
begin fuzz
cmake --workflow --preset fuzz
corpus=$(mktemp -d)
LSAN_OPTIONS=suppressions=fuzz/lsan.supp build/fuzz/fuzz/vqn_manifest_fuzz \
  -max_total_time=45 -timeout=10 -rss_limit_mb=2048 -artifact_prefix=build/fuzz/ \
  "$corpus" fuzz/corpus

begin soak
bash scripts/soak.sh --build build/ci --seed 47 --runs 12 --jobs 4 --clients 8 --no-docs
