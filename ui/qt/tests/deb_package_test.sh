#!/usr/bin/env bash
# The .deb as a user meets it: built from this tree, checked by lintian,
# installed from the file with apt-get, started from its menu entry as an
# ordinary user (on Qt's offscreen platform: no display needed), purged,
# and then nothing of it is left.
#
# Installing changes the machine, so this needs root and undoes its install
# also when a step fails. It leaves a halvex package that was installed
# before it alone (and skips). Exit status 77: skipped.
#
# usage: deb_package_test.sh BUILD_DIR
set -euo pipefail

build=${1:?usage: deb_package_test.sh BUILD_DIR}
skip() {
  echo "SKIP: $*"
  exit 77
}
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

[[ $(id -u) -eq 0 ]] || skip "installing a package needs root"
for tool in apt-get dpkg dpkg-query lintian runuser timeout; do
  command -v "$tool" >/dev/null || skip "needs $tool"
done
if dpkg-query -W -f='${Status}' halvex 2>/dev/null | grep -q 'ok installed'; then
  skip "a halvex package is installed on this machine already; it is left alone"
fi

apt_options=(-y -q -o DPkg::Lock::Timeout=300)
planned=()
home=
installed=0
cleanup() {
  local status=$?
  if ((installed)) && ((${#planned[@]})); then
    apt-get purge "${apt_options[@]}" "${planned[@]}" >/dev/null || status=1
  fi
  [[ -z $home ]] || rm -rf "$home"
  exit "$status"
}
trap cleanup EXIT

# ---- build and lint -------------------------------------------------------
cmake --build "$build" --target halvex_deb -j2 >/dev/null
debs=("$build"/packages/halvex_*.deb)
[[ -f ${debs[0]} ]] || fail "no package was built"
deb=$(realpath "${debs[0]}")
echo "package: $deb"

lint=$(lintian "$deb" 2>&1) || true
printf '%s\n' "$lint" | grep -v 'running with root privileges' || true
if grep -q '^E: ' <<<"$lint"; then fail "lintian reports errors"; fi

# ---- install --------------------------------------------------------------
# Only what apt plans for this file is installed, and only that is purged
# again (never packages that other work on this machine installs meanwhile).
mapfile -t planned < <(apt-get install -s --no-install-recommends "$deb" | awk '/^Inst /{print $2}')
echo "apt installs: ${planned[*]}"
printf '%s\n' "${planned[@]}" | grep -qx halvex || fail "apt does not plan to install halvex"
installed=1
apt-get install "${apt_options[@]}" --no-install-recommends "$deb" >/dev/null
dpkg-query -W -f='${Status}' halvex | grep -q 'ok installed' || fail "halvex is not installed"
mapfile -t owned < <(dpkg -L halvex)

[[ -x /usr/bin/halvex ]] || fail "/usr/bin/halvex is missing"
entry=/usr/share/applications/halvex.desktop
[[ -f $entry ]] || fail "$entry is missing"
for f in /usr/share/icons/hicolor/48x48/apps/halvex.png /usr/share/doc/halvex/copyright; do
  [[ -f $f ]] || fail "$f is missing"
done
if ldd /usr/bin/halvex | grep -q 'not found'; then fail "a shared library of halvex is not installed"; fi

# ---- the menu entry starts the client as an ordinary user ------------------
exec_line=$(sed -n 's/^Exec=//p' "$entry")
read -r -a command <<<"$exec_line"
case ${command[0]} in
  sudo | pkexec | gksu | gksudo | su | runuser) fail "the menu entry asks for privileges: $exec_line" ;;
esac
grep -qx 'Terminal=false' "$entry" || fail "the menu entry opens a terminal"
[[ $(PATH=/usr/local/bin:/usr/bin:/bin command -v "${command[0]}") == /usr/bin/halvex ]] ||
  fail "the menu entry does not start /usr/bin/halvex: $exec_line"

user=nobody
home=$(mktemp -d /tmp/halvex-deb-home.XXXXXX)
chown "$user" "$home"
# Still running when stopped (status 124): it came up and kept its window,
# without root and without a display.
status=0
(cd "$home" && runuser -u "$user" -- env -i HOME="$home" PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 \
  QT_QPA_PLATFORM=offscreen timeout -s TERM 5 "${command[@]}" >"$home/out.txt" 2>&1) || status=$?
if ((status != 124)); then
  cat "$home/out.txt" >&2
  fail "the menu entry's command ended with status $status instead of running"
fi

# ---- purge: nothing left behind -------------------------------------------
apt-get purge "${apt_options[@]}" halvex >/dev/null
if dpkg-query -W -f='${Status}' halvex 2>/dev/null | grep -q 'installed'; then
  fail "halvex is still installed"
fi
for path in "${owned[@]}"; do
  # Folders shared with other packages stay; everything else must be gone.
  if [[ -d $path && ! -L $path && $path != */halvex ]]; then continue; fi
  if [[ -e $path || -L $path ]]; then fail "left behind: $path"; fi
done
leftovers=$(find /usr/bin /usr/share/applications /usr/share/icons/hicolor /usr/share/man/man1 /usr/share/doc \
  /etc /var/lib/dpkg/info -name '*halvex*' 2>/dev/null || true)
[[ -z $leftovers ]] || fail "left behind: $leftovers"
installed=0
echo "PASS: built, lint-clean, installed, started as $user, purged without leftovers"
