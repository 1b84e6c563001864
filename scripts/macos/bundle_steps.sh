# shellcheck shell=bash
# The signing, notarization and disk image steps of scripts/macos/bundle.sh,
# sourced by it; tests/macos/test_bundle_script.py drives them on Linux with
# stand-ins for codesign, xcrun, hdiutil and ditto. Written for the bash 3.2
# that macOS ships. Each step reports a failure on standard error, naming
# the file, and returns 1. Messages start with $program.
program=${program:-bundle.sh}

# Signs code with identity ("-": ad hoc). Ad hoc without the hardened
# runtime: its library validation loads only libraries of the app's Team ID
# and an ad hoc signature has none, so dyld would refuse the bundle's own Qt
# and libcrypto ("different Team IDs"). A Developer ID signature takes the
# hardened runtime and a secure timestamp, which notarization requires.
sign_code() { # identity path...
  local identity=$1
  shift
  if [[ $identity == - ]]; then
    codesign --force --sign - --timestamp=none "$@"
  else
    codesign --force --options runtime --timestamp --sign "$identity" "$@"
  fi
}

# One field of the JSON object in standard input ("" when there is none).
# notarytool may print other text around it.
json_field() { # name
  python3 -c '
import json, sys
text = sys.stdin.read()
try:
    value = json.loads(text[text.index("{"):text.rindex("}") + 1]).get(sys.argv[1], "")
except ValueError:
    value = ""
print(value if isinstance(value, str) else "")
' "$1" 2>/dev/null || true
}

# Submits file for notarization and waits. notarytool submit --wait exits 0
# whatever the outcome (an Invalid submission too), so its status decides:
# anything but Accepted fails, with Apple's log of the submission.
notarize() { # file keychain-profile
  local file=$1 profile=$2 result id status
  if ! result=$(xcrun notarytool submit "$file" --keychain-profile "$profile" --wait \
    --output-format json); then
    echo "$program: $file: notarytool submit failed: $result" >&2
    return 1
  fi
  id=$(json_field id <<<"$result")
  status=$(json_field status <<<"$result")
  if [[ $status != Accepted ]]; then
    echo "$program: $file: notarization ${status:-without a status} (submission" \
      "${id:-without an id}); Apple's log follows" >&2
    if [[ -n $id ]]; then
      xcrun notarytool log "$id" --keychain-profile "$profile" >&2 || true
    fi
    return 1
  fi
}

# The compressed disk image of app, with a link to /Applications beside it
# for the user to drag it onto. hdiutil create fails now and then on hosted
# Macs with "Resource busy" (actions/runner-images#7522): a few tries.
disk_image_tries=5
make_disk_image() { # app image
  local app=$1 image=$2 staging attempt
  staging=$(dirname "$image")/disk-image
  rm -rf "$staging" "$image"
  mkdir -p "$staging"
  ditto "$app" "$staging/$(basename "$app")"
  ln -s /Applications "$staging/Applications"
  for ((attempt = 1; attempt <= disk_image_tries; attempt++)); do
    if hdiutil create -volname Vellquarn -srcfolder "$staging" -ov -format UDZO "$image"; then
      rm -rf "$staging"
      return 0
    fi
    if ((attempt < disk_image_tries)); then
      echo "$program: $image: hdiutil create failed (try $attempt of $disk_image_tries)," \
        "trying again" >&2
      sleep $((attempt * 5))
    fi
  done
  echo "$program: $image: hdiutil create failed $disk_image_tries times" >&2
  return 1
}
