#!/usr/bin/env bash
# Builds the macOS x86-64 release bundle and its disk image, on a Mac.
#
#   bash scripts/macos/bundle.sh --qt QT_PREFIX [--openssl PREFIX] [--build DIR]
#                                [--out DIR] [-- CMAKE_ARGUMENTS...]
#
#   --qt       an x86-64 Qt 5.15 or Qt 6 (lib/cmake/Qt5 or Qt6 inside): Qt's own
#              installer (e.g. ~/Qt/5.15.2/clang_64) or an Intel Homebrew's
#              (/usr/local/opt/qt@5); Apple-silicon Homebrew's is arm64 only
#   --openssl  OpenSSL 1.1 or 3 with an x86-64 libcrypto (default: Intel
#              Homebrew's /usr/local/opt/openssl@3)
#              Homebrew's libraries ask for the macOS they were built on: with
#              them pass that as -DCMAKE_OSX_DEPLOYMENT_TARGET after --
#   --build    the build folder (default: build/macos)
#   --out      where the bundle and the disk image go (default: out/macos)
#   after --   more CMake settings: -DVQN_PRIMARY_HOST=..., -DVQN_CLIENT_TOKEN=...
#
# Environment:
#   VQN_SIGN_IDENTITY   a Developer ID Application identity in the keychain; when
#                       unset the bundle is signed ad hoc (it then runs only on
#                       the Mac that built it, for checking the recipe)
#   VQN_NOTARY_PROFILE  a notarytool keychain profile (xcrun notarytool
#                       store-credentials); when set, the bundle and the disk
#                       image are notarized and stapled. Needs VQN_SIGN_IDENTITY.
#
# Steps: configure and build in Release for x86_64 with the tests off, the
# minimum macOS as CMake sets it (cmake/MacosMinimum.cmake); macdeployqt;
# libcrypto copied into Contents/Frameworks and linked from there; universal
# files thinned to x86_64; every piece of code signed from the inside out with
# the hardened runtime; scripts/macos/check_bundle.py; notarization and
# stapling when asked; a compressed disk image (signed, notarized, stapled the
# same way).
#
# Not run on the project's machines (Linux): what Linux can check is checked
# there (ctest -L macos: every unit compiled for x86_64-macos, the Info.plist
# and the minimum version of a configure for macOS, check_bundle.py on real
# Mach-O files). .github/workflows/macos.yml runs this script on a Mac.
#
# Exit status: 0 the disk image is made; 1 a step failed (its own message
# above); 2 bad command line or not on a Mac.
set -euo pipefail

program=bundle.sh
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)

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

generator=()
if command -v ninja >/dev/null; then generator=(-G Ninja); fi

step "configure and build (Qt $qt_major, x86_64, Release)"
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DVQN_BUILD_TESTS=OFF -DVQN_QT_MAJOR="$qt_major" -DCMAKE_OSX_ARCHITECTURES=x86_64 \
  -DCMAKE_PREFIX_PATH="$qt;$openssl" -DOPENSSL_ROOT_DIR="$openssl" "${cmake_arguments[@]}"
cmake --build "$build" --target vellquarn-bootstrapper --parallel

app_name=Vellquarn.app
rm -rf "${out:?}/$app_name"
mkdir -p "$out"
cp -R "$build/bin/vellquarn-bootstrapper.app" "$out/$app_name"
app=$out/$app_name
executable=$app/Contents/MacOS/$(/usr/libexec/PlistBuddy -c 'Print :CFBundleExecutable' \
  "$app/Contents/Info.plist")
frameworks=$app/Contents/Frameworks

step "macdeployqt"
"$qt/bin/macdeployqt" "$app" -verbose=1

step "libcrypto into the bundle"
# The hardened runtime's library validation loads only code signed with the
# app, so libcrypto must be inside it. macdeployqt may have copied it
# already; every reference from outside is pointed at the copy.
mkdir -p "$frameworks"
crypto_name=$(basename "$crypto")
if [[ ! -e $frameworks/$crypto_name ]]; then
  cp "$crypto" "$frameworks/$crypto_name"
  chmod u+w "$frameworks/$crypto_name"
fi
install_name_tool -id "@rpath/$crypto_name" "$frameworks/$crypto_name"
while IFS= read -r -d '' file; do
  file "$file" | grep -q 'Mach-O' || continue
  otool -L "$file" | awk 'NR > 1 { print $1 }' | while read -r linked; do
    if [[ $(basename "$linked") == libcrypto.*.dylib && $linked != @* ]]; then
      install_name_tool -change "$linked" "@rpath/$(basename "$linked")" "$file"
    fi
  done
done < <(find "$app/Contents" -type f -print0)
if ! otool -l "$executable" | grep -A2 LC_RPATH | grep -q '@executable_path/../Frameworks'; then
  install_name_tool -add_rpath @executable_path/../Frameworks "$executable"
fi

step "x86_64 only"
# Qt's own installer ships universal (x86_64 and arm64) Qt 6 libraries.
while IFS= read -r -d '' file; do
  file "$file" | grep -q 'Mach-O universal' || continue
  lipo "$file" -thin x86_64 -output "$file.thin"
  mv "$file.thin" "$file"
done < <(find "$app/Contents" -type f -print0)

identity=${VQN_SIGN_IDENTITY:--}
sign() {
  local timestamp=--timestamp
  [[ $identity == - ]] && timestamp=--timestamp=none
  codesign --force --options runtime "$timestamp" --sign "$identity" "$@"
}

step "sign (${VQN_SIGN_IDENTITY:-ad hoc}), inside out"
# No --deep: each piece is signed by itself, the innermost first.
while IFS= read -r -d '' file; do
  file "$file" | grep -q 'Mach-O' && sign "$file"
done < <(find "$app/Contents/PlugIns" "$frameworks" -type f \( -name '*.dylib' -o -perm -u+x \) \
  ! -path '*.framework/*' -print0 2>/dev/null)
while IFS= read -r -d '' framework; do
  sign "$framework"
done < <(find "$frameworks" -maxdepth 1 -name '*.framework' -print0 2>/dev/null)
sign "$app"
codesign --verify --strict --deep --verbose=2 "$app"

step "check_bundle.py"
python3 "$here/check_bundle.py" "$app" || fail "$app: the bundle checker found the faults above"

notarize() {
  xcrun notarytool submit "$1" --keychain-profile "$VQN_NOTARY_PROFILE" --wait
}

if [[ -n ${VQN_NOTARY_PROFILE:-} ]]; then
  step "notarize and staple the bundle"
  ditto -c -k --keepParent "$app" "$out/Vellquarn-notarize.zip"
  notarize "$out/Vellquarn-notarize.zip"
  rm "$out/Vellquarn-notarize.zip"
  xcrun stapler staple "$app"
fi

step "disk image"
version=$(/usr/libexec/PlistBuddy -c 'Print :CFBundleShortVersionString' "$app/Contents/Info.plist")
dmg=$out/Vellquarn-$version.dmg
rm -f "$dmg"
hdiutil create -volname Vellquarn -srcfolder "$app" -ov -format UDZO "$dmg"
if [[ $identity != - ]]; then
  codesign --force --timestamp --sign "$identity" "$dmg"
fi
if [[ -n ${VQN_NOTARY_PROFILE:-} ]]; then
  notarize "$dmg"
  xcrun stapler staple "$dmg"
  spctl --assess --type open --context context:primary-signature --verbose=2 "$dmg"
fi
echo "$program: $dmg" >&2
