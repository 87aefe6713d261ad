#!/usr/bin/env bash
# Photographs the Windows dialog as wine draws it on a virtual screen:
# docs/windows-dialog.png (English, after the fade-in). The program starts
# with no saved ID and touches no network before Connect.
# Usage: make-screenshot.sh [WINDOWS_BUILD_DIR] [OUT.png] [LANGUAGE_LOCALE]
#   default build-win, docs/windows-dialog.png, C.UTF-8 (English); another
#   language needs its locale on this machine (e.g. ja_JP.UTF-8 for Japanese)
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
winbuild=${1:-$root/build-win}
out=${2:-$root/docs/windows-dialog.png}
locale=${3:-C.UTF-8}
exe=$winbuild/ui/win32/halvex.exe
[[ -f $exe ]] || { echo "no $exe: build the Windows tree first (scripts/build-windows.sh)" >&2; exit 1; }
# shellcheck source=../../../tests/support/wait.sh
source "$root/tests/support/wait.sh"
# shellcheck source=../../../tests/support/cleanup.sh
source "$root/tests/support/cleanup.sh"
# shellcheck source=../../../tests/support/wine.sh
source "$root/tests/support/wine.sh"

work=$(mktemp -d)
remove_at_exit "$work"
xvfb_up "" || { echo "no virtual screen" >&2; exit 1; }
wine_prefix_up "$work/prefix"
mkdir -p "$work/run"
cp "$exe" "$work/run/halvex.exe"
(cd "$work/run" && LANG=$locale LC_ALL=$locale wine_run "$WINEPREFIX" "$work/run/halvex.exe" > "$work/client.log" 2>&1) &
win=$(timeout 60 xdotool search --sync --limit 1 --onlyvisible --name '^pellum$') ||
  { echo "the dialog did not appear" >&2; exit 1; }
sleep 2   # the 1 s fade-in, then the fields
mkdir -p "$(dirname "$out")"
import -window "$win" "$out"
echo "written: $out"
