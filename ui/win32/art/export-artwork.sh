#!/usr/bin/env bash
# Draws the window's pictures with the Qt front end's own drawing code (on
# the build machine, offscreen) and turns them into what the Windows program
# embeds: raw 8-bit RGBA for the background and the button pictures, and a
# multi-size .ico for the application icon.
# Usage: export-artwork.sh SOURCE_ROOT OUT_DIR
# Needs a host C++ compiler, Qt 6 (Gui) with pkg-config, and ImageMagick.
set -euo pipefail
src=$1
out=$2
mkdir -p "$out/png"
cxx=${HOST_CXX:-c++}
# The exporter is compiled for the build machine, not for Windows.
# shellcheck disable=SC2046  # pkg-config's flags are words
nice -n 10 "$cxx" -std=c++20 -O1 -fPIC -I"$src" \
    "$src/ui/qt/tools/ArtworkExport.cpp" "$src/ui/qt/Artwork.cpp" "$src/ui/flow/DialogLayout.cpp" \
    $(pkg-config --cflags --libs Qt6Gui) -o "$out/artwork-export"
QT_QPA_PLATFORM=offscreen "$out/artwork-export" "$out/png" --all
for name in background connect connect-pressed exit minimise; do
    convert "$out/png/$name.png" -depth 8 "RGBA:$out/$name.rgba"
done
icons=()
for size in 16 24 32 48 64 96 128; do icons+=("$out/png/${size}x${size}/apps/halvex.png"); done
convert "${icons[@]}" "$out/halvex.ico"
