#!/bin/sh
# Writes screenshots of the dialog, as an X server draws it, to docs/:
# English and Japanese at start-up, and English during a connection attempt.
# Needs xvfb (xvfb-run, xauth) and, for the Japanese text, fonts-noto-cjk.
# Usage: make-screenshots.sh [build-dir]   (default: build-qt)
set -eu
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build-qt}
tool=$build/ui/qt/halvex_dialog_screenshot
[ -x "$tool" ] || { echo "build the halvex_dialog_screenshot target first ($tool)" >&2; exit 1; }
mkdir -p "$root/docs"
shoot() {
    xvfb-run -a -s "-screen 0 800x600x24 -dpi 96" env QT_QPA_PLATFORM=xcb "$tool" "$@"
}
shoot 1033 "$root/docs/dialog-en.png"
shoot 1041 "$root/docs/dialog-ja.png"
shoot 1033 "$root/docs/dialog-en-connecting.png" connecting
echo "written: docs/dialog-en.png docs/dialog-ja.png docs/dialog-en-connecting.png"
