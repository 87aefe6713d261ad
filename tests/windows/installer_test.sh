#!/usr/bin/env bash
# The Windows installer under wine, silently: it puts halvex.exe, the
# uninstaller, the Start-menu entry and the Apps & features entry in place;
# the uninstaller, also silent, takes every one of them away again and leaves
# no folder behind. Builds the installer from the Windows tree when missing.
# Usage: installer_test.sh SOURCE_DIR WINDOWS_BUILD_DIR
# Skips (77) without a Windows build, wine or makensis.
set -euo pipefail
src=$1
winbuild=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../support/wait.sh
source "$here/../support/wait.sh"
# shellcheck source=../support/cleanup.sh
source "$here/../support/cleanup.sh"
# shellcheck source=../support/wine.sh
source "$here/../support/wine.sh"

if [[ ! -x $WINE_BIN ]] || ! command -v makensis > /dev/null; then echo "SKIP: wine or makensis missing"; exit 77; fi
[[ -f $winbuild/ui/win32/halvex.exe ]] || { echo "SKIP: no $winbuild/ui/win32/halvex.exe"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }

work=$(mktemp -d)
remove_at_exit "$work"
# The installer is rebuilt from the exe each time, into the test's folder.
cp "$winbuild/ui/win32/halvex.exe" "$work/halvex.exe"
makensis -V1 -DEXE="$work/halvex.exe" -DOUTFILE="$work/setup.exe" -DVERSION=0.0.1 \
    "$src/ui/win32/installer/halvex.nsi" || fail "makensis"

unset DISPLAY   # silent: nothing to show
wine_prefix_up "$work/prefix"
drive=$WINEPREFIX/drive_c
dir=$drive/HalvexTest
menu="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/Halvex.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Halvex'
key_present() { wine_run "$WINEPREFIX" reg query "$key" > /dev/null 2>&1; }

wine_run "$WINEPREFIX" "$work/setup.exe" /S '/D=C:\HalvexTest' > "$work/setup.log" 2>&1 || fail "setup.exe /S: $(cat "$work/setup.log")"
[[ -f $dir/halvex.exe ]] || fail "halvex.exe not installed"
cmp -s "$dir/halvex.exe" "$work/halvex.exe" || fail "the installed halvex.exe differs"
[[ -f $dir/uninstall.exe ]] || fail "no uninstaller"
[[ -f $menu ]] || fail "no Start-menu entry"
grep -qa 'halvex.exe' "$menu" || fail "the Start-menu entry does not name halvex.exe"
key_present || fail "no Apps & features entry"
wine_run "$WINEPREFIX" reg query "$key" /v UninstallString 2>/dev/null | grep -qF 'C:\HalvexTest\uninstall.exe' \
    || fail "UninstallString"

# As the user does it: the uninstaller copies itself away and returns at
# once; the copy removes everything, the folder last.
wine_run "$WINEPREFIX" "$dir/uninstall.exe" /S > "$work/uninstall.log" 2>&1 || fail "uninstall.exe /S"
all_gone() { [[ ! -e $dir && ! -e $menu ]] && ! key_present; }
wait_for 60 all_gone || {
  [[ -e $dir ]] && { echo "left behind:"; find "$dir"; }
  [[ -e $menu ]] && echo "left behind: the Start-menu entry"
  key_present && echo "left behind: the Apps & features entry"
  fail "the uninstaller left things behind"
}
echo "installer: installed and removed without a trace"
