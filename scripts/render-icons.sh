#!/usr/bin/env bash
# Renders the SVG pictures in assets/ to the PNG, ICO and ICNS files that ship, with
# the small Qt program in tools/render_icons (it needs Debian's qt6-svg-dev, which
# the program Velno itself does not). Run it after changing an SVG and commit the
# results: a build never renders pictures.
#
# Sizes: the window icon set 16-256 px; the brand glyph at 18/24 (sidebar), 24/36
# (Home title) and 22/30 (dictation indicator); every navigation icon at 14/18; each
# of these small ones also at twice its size as name@2x.png, which Qt picks on a
# screen scaled by 2. The walkthrough pictures in onboarding/ at 240 px, which the
# walkthrough halves to its 120 px spot.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
assets="$root/assets"
tool_build="$root/build/render-icons"

cmake -S "$root/tools/render_icons" -B "$tool_build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$tool_build" >/dev/null
render="$tool_build/render_icons"
export QT_QPA_PLATFORM=offscreen
if [[ -z "${XDG_RUNTIME_DIR:-}" ]]; then
  XDG_RUNTIME_DIR=$(mktemp -d)
  export XDG_RUNTIME_DIR
  trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
fi

# png_pair <svg> <pixels> <out without .png>: the size and its @2x twin.
png_pair() {
  "$render" png "$1" "$2" "$3.png"
  "$render" png "$1" "$(($2 * 2))" "$3@2x.png"
}

for size in 16 24 32 48 64 128 256; do
  "$render" png "$assets/icon.svg" "$size" "$assets/icon_$size.png"
done
"$render" ico "$assets/icon.svg" "$assets/icon.ico" 16 24 32 48 64 128 256
"$render" icns "$assets/icon.svg" "$assets/icon.icns"

for size in 18 22 24 30 36; do
  png_pair "$assets/icon_mono.svg" "$size" "$assets/icon_mono_$size"
done
"$render" png "$assets/tray_icon.svg" 64 "$assets/tray_icon.png"

for svg in "$assets"/nav_icons/*.svg; do
  name=$(basename "$svg" .svg)
  for size in 14 18; do
    png_pair "$svg" "$size" "$assets/nav_icons/${name}_$size"
  done
done
for svg in "$assets"/onboarding/*.svg; do
  "$render" png "$svg" 240 "$assets/onboarding/$(basename "$svg" .svg).png"
done
echo "rendered into $assets"
