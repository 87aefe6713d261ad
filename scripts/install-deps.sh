#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the demo need.
# Skips apt entirely when everything is already there.
set -euo pipefail
packages=(
  build-essential cmake pkg-config clang libclang-rt-14-dev dpkg-dev lintian
  libgtest-dev libgmock-dev
  libudt-dev libsodium-dev qt6-base-dev
  libnetfilter-queue-dev
  coturn iproute2 iptables nftables conntrack curl procps
  # The shell scripts' lint (a unit test) and the free-port helper of the
  # shell tests (tests/support/wait.sh).
  shellcheck python3
  xvfb xauth fonts-noto-cjk
  # The device's web server, a real browser, and what the demo drives and
  # photographs the screen with.
  nginx-light chromium fonts-dejavu-core fonts-liberation xdotool imagemagick
  # The Windows tree: the cross compiler, GoogleTest's sources, wine to run
  # its tests, NSIS for the installer.
  g++-mingw-w64-x86-64-posix googletest wine wine64 nsis
  # The soak's picture (bench/soak.sh).
  gnuplot-nox
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
# coturn's package starts nothing by itself on a fresh install unless told to;
# the tests start their own instances on loopback.
