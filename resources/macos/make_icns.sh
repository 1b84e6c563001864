#!/usr/bin/env bash
# Makes the macOS bundle icon resources/macos/vellquarn.icns from the window
# icon resources/icons/icon.png (128 x 128): the 128, 48, 32 and 16 pixel
# images, scaled down, never up. Needs icnsutils (png2icns) and imagemagick.
#
#   bash resources/macos/make_icns.sh
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_png=$here/../icons/icon.png

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

images=()
for size in 128 48 32 16; do
    convert "$source_png" -filter Lanczos -resize "${size}x${size}" "PNG32:$work/icon_$size.png"
    images+=("$work/icon_$size.png")
done
png2icns "$here/vellquarn.icns" "${images[@]}"
