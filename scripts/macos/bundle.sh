#!/usr/bin/env bash
# Builds the macOS x86-64 release bundle and its disk image, on a Mac.
#
#   bash scripts/macos/bundle.sh --qt QT_PREFIX [--openssl PREFIX] [--build DIR]
#                                [--out DIR] [-- CMAKE_ARGUMENTS...]
#
#   --qt       an x86-64 Qt 5.15 or Qt 6 (lib/cmake/Qt5 or Qt6 inside): Qt's own
#              build, from its installer or aqtinstall (e.g. ~/Qt/5.15.2/clang_64);
#              Apple-silicon Homebrew's is arm64 only, and Homebrew's libraries
#              ask for the macOS they were built on
#   --openssl  OpenSSL 1.1 or 3 with an x86-64 libcrypto, built with
#              MACOSX_DEPLOYMENT_TARGET at the bundle's minimum macOS (default:
#              Intel Homebrew's /usr/local/opt/openssl@3, which asks for the
#              macOS it was built on: pass that as -DCMAKE_OSX_DEPLOYMENT_TARGET
#              after --)
#   --build    the build folder (default: build/macos)
#   --out      where the bundle and the disk image go (default: out/macos)
#   after --   more CMake settings: -DVQN_PRIMARY_HOST=..., -DVQN_CLIENT_TOKEN=...
#
# Environment:
#   VQN_SIGN_IDENTITY   a Developer ID Application identity in the keychain: the
#                       bundle is signed with it, the hardened runtime and a
#                       secure timestamp, and checked with check_bundle.py
#                       --release. Unset: signed ad hoc without the hardened
#                       runtime, which runs on the Mac that built it only: for
#                       checking the recipe
#   VQN_NOTARY_PROFILE  a notarytool keychain profile (xcrun notarytool
#                       store-credentials); when set, the bundle and the disk
#                       image are notarized and stapled. Needs VQN_SIGN_IDENTITY.
#
# Steps: configure and build in Release for x86_64 with the tests off, the
# minimum macOS as CMake sets it (cmake/MacosMinimum.cmake); macdeployqt, which
# copies Qt, its plugins and every other library from outside /usr/lib and
# /System/Library (libcrypto too) into the bundle and names them there;
# scripts/macos/fixups.py for what it leaves (universal files thinned to
# x86_64, search paths outside the bundle); every piece of code signed from the
# inside out; scripts/macos/check_bundle.py; notarization and stapling when
# asked; a compressed disk image with a link to /Applications (signed,
# notarized, stapled the same way). The signing, notarization and disk image
# steps are in scripts/macos/bundle_steps.sh.
#
# Not run on the project's machines (Linux): what Linux can check is checked
# there (ctest -L macos: every unit compiled for x86_64-macos, the Info.plist
# and the minimum version of a configure for macOS, check_bundle.py and
# fixups.py on real Mach-O files, the steps of bundle_steps.sh with stand-in
# tools). .github/workflows/macos.yml runs this script on a Mac.
#
# Exit status: 0 the disk image is made; 1 a step failed (its own message
# above); 2 bad command line or not on a Mac.
set -euo pipefail

program=bundle.sh
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
# shellcheck source=scripts/macos/bundle_steps.sh
source "$here/bundle_steps.sh"

usage() { sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//'; }
fail() { echo "$program: $*" >&2; exit 1; }
bad_usage() { echo "$program: $*" >&2; exit 2; }
# Progress only to a terminal.
step() { if [[ -t 2 ]]; then echo "=== $* ===" >&2; fi; }

qt="" openssl="" build="$root/build/macos" out="$root/out/macos"
cmake_arguments=()
while (($#)); do
  case $1 in
    -h | --help) usage; exit 0 ;;
    --qt) qt=${2:-}; shift 2 || bad_usage "--qt needs a folder" ;;
    --openssl) openssl=${2:-}; shift 2 || bad_usage "--openssl needs a folder" ;;
    --build) build=${2:-}; shift 2 || bad_usage "--build needs a folder" ;;
    --out) out=${2:-}; shift 2 || bad_usage "--out needs a folder" ;;
    --) shift; cmake_arguments=("$@"); break ;;
    *) bad_usage "unknown argument '$1' (see --help)" ;;
  esac
done

[[ $(uname -s) == Darwin ]] ||
  bad_usage "runs on macOS only (Linux checks what it can: ctest -L macos in a Linux build)"
[[ -n $qt ]] || bad_usage "--qt is required (see --help)"
[[ -d $qt ]] || bad_usage "$qt: no such folder (--qt)"
openssl=${openssl:-/usr/local/opt/openssl@3}
[[ -d $openssl ]] || bad_usage "$openssl: no such folder (--openssl)"
if [[ -n ${VQN_NOTARY_PROFILE:-} && -z ${VQN_SIGN_IDENTITY:-} ]]; then
  bad_usage "VQN_NOTARY_PROFILE needs VQN_SIGN_IDENTITY: an ad hoc signature cannot be notarized"
fi

if [[ -d $qt/lib/cmake/Qt6 ]]; then
  qt_major=6
elif [[ -d $qt/lib/cmake/Qt5 ]]; then
  qt_major=5
else
  bad_usage "$qt: neither lib/cmake/Qt6 nor lib/cmake/Qt5 inside: not a Qt prefix (--qt)"
fi

# Every library we link must have an x86-64 slice.
has_x86_64() { lipo -archs "$1" 2>/dev/null | tr ' ' '\n' | grep -qx x86_64; }
qt_core=$qt/lib/QtCore.framework/QtCore
[[ -e $qt_core ]] || qt_core=$(find "$qt/lib" -maxdepth 1 -name 'libQt*Core*' -print -quit)
[[ -n $qt_core && -e $qt_core ]] || fail "$qt: no QtCore library under lib/"
has_x86_64 "$qt_core" || fail "$qt_core: no x86_64 code (an Apple-silicon Homebrew Qt?)"
crypto=$(find "$openssl/lib" -maxdepth 1 -name 'libcrypto.*.dylib' ! -type l -print -quit)
[[ -n $crypto ]] || fail "$openssl/lib: no libcrypto.*.dylib"
has_x86_64 "$crypto" || fail "$crypto: no x86_64 code (an Apple-silicon Homebrew OpenSSL?)"

# Arrays that may be empty expand as ${name[@]+"${name[@]}"}: macOS's bash 3.2
# calls a bare "${name[@]}" of an empty array an unbound variable under set -u.
generator=()
if command -v ninja >/dev/null; then generator=(-G Ninja); fi

step "configure and build (Qt $qt_major, x86_64, Release)"
cmake -S "$root" -B "$build" ${generator[@]+"${generator[@]}"} -DCMAKE_BUILD_TYPE=Release \
  -DVQN_BUILD_TESTS=OFF -DVQN_QT_MAJOR="$qt_major" -DCMAKE_OSX_ARCHITECTURES=x86_64 \
  -DCMAKE_PREFIX_PATH="$qt;$openssl" -DOPENSSL_ROOT_DIR="$openssl" \
  ${cmake_arguments[@]+"${cmake_arguments[@]}"}
cmake --build "$build" --target vellquarn-bootstrapper --parallel

app_name=Vellquarn.app
rm -rf "${out:?}/$app_name"
mkdir -p "$out"
cp -R "$build/bin/vellquarn-bootstrapper.app" "$out/$app_name"
app=$out/$app_name
frameworks=$app/Contents/Frameworks

step "macdeployqt"
"$qt/bin/macdeployqt" "$app" -verbose=1

# No libcrypto step of our own: macdeployqt copied it with the rest and named
# it in Contents/Frameworks (check_bundle.py refuses the bundle otherwise).
step "fix-ups (scripts/macos/fixups.py)"
python3 "$here/fixups.py" "$app" || fail "$app: the fix-ups failed"

identity=${VQN_SIGN_IDENTITY:--}
step "sign (${VQN_SIGN_IDENTITY:-ad hoc}), inside out"
# No --deep: each piece is signed by itself, the innermost first.
while IFS= read -r -d '' file; do
  if [[ -n $(lipo -archs "$file" 2>/dev/null) ]]; then
    sign_code "$identity" "$file" || fail "$file: codesign failed"
  fi
done < <(find "$app/Contents/PlugIns" "$frameworks" -type f \( -name '*.dylib' -o -perm -u+x \) \
  ! -path '*.framework/*' -print0 2>/dev/null)
while IFS= read -r -d '' framework; do
  sign_code "$identity" "$framework" || fail "$framework: codesign failed"
done < <(find "$frameworks" -maxdepth 1 -name '*.framework' -print0 2>/dev/null)
sign_code "$identity" "$app" || fail "$app: codesign failed"
codesign --verify --strict --deep --verbose=2 "$app" || fail "$app: codesign --verify failed"

step "check_bundle.py"
check_mode=()
if [[ $identity != - ]]; then check_mode=(--release); fi
python3 "$here/check_bundle.py" ${check_mode[@]+"${check_mode[@]}"} "$app" ||
  fail "$app: the bundle checker found the faults above"

if [[ -n ${VQN_NOTARY_PROFILE:-} ]]; then
  step "notarize and staple the bundle"
  ditto -c -k --keepParent "$app" "$out/Vellquarn-notarize.zip"
  notarize "$out/Vellquarn-notarize.zip" "$VQN_NOTARY_PROFILE" || exit 1
  rm "$out/Vellquarn-notarize.zip"
  xcrun stapler staple "$app" || fail "$app: stapler failed"
fi

step "disk image"
version=$(/usr/libexec/PlistBuddy -c 'Print :CFBundleShortVersionString' "$app/Contents/Info.plist")
dmg=$out/Vellquarn-$version.dmg
make_disk_image "$app" "$dmg" || exit 1
if [[ $identity != - ]]; then
  codesign --force --timestamp --sign "$identity" "$dmg" || fail "$dmg: codesign failed"
fi
if [[ -n ${VQN_NOTARY_PROFILE:-} ]]; then
  notarize "$dmg" "$VQN_NOTARY_PROFILE" || exit 1
  xcrun stapler staple "$dmg" || fail "$dmg: stapler failed"
  spctl --assess --type open --context context:primary-signature --verbose=2 "$dmg" ||
    fail "$dmg: Gatekeeper refuses it"
fi
echo "$program: $dmg" >&2
