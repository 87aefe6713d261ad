# shellcheck shell=bash
# Shared by the Windows tests (sourced): a wine prefix of the test's own,
# made fresh under its work folder and taken down again at the end, and a
# private X screen. The caller sets up the clean-up (tests/support/cleanup.sh).
#
#   wine_prefix_up DIR [NETNS]  makes the prefix DIR (in the network namespace
#                               NETNS when given: sockets belong to the
#                               namespace its wineserver starts in)
#   wine_run COMMAND...         a program under wine in that prefix
#   xvfb_up [NETNS]             a virtual screen on a free display; sets DISPLAY

WINE=/usr/lib/wine/wine64
WINE_NS=()

# wine_cmd COMMAND...: COMMAND in the prefix's namespace and environment.
wine_cmd() {
  local vars=(WINEPREFIX="$WINEPREFIX" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=")
  [[ -n ${DISPLAY:-} ]] && vars+=(DISPLAY="$DISPLAY")
  "${WINE_NS[@]}" env "${vars[@]}" "$@"
}

wine_prefix_up() {
  export WINEPREFIX=$1
  [[ -n ${2:-} ]] && WINE_NS=(ip netns exec "$2")
  mkdir -p "$WINEPREFIX"
  at_exit wine_prefix_down
  # A persistent server and the wine services up before any test program:
  # the services would otherwise inherit the first program's output pipes.
  wine_cmd wineserver -p
  wine_cmd "$WINE" wineboot --init </dev/null >/dev/null 2>&1
}

wine_prefix_down() {
  [[ -n ${WINEPREFIX:-} && -d $WINEPREFIX ]] || return 0
  env WINEPREFIX="$WINEPREFIX" wineserver -k 2>/dev/null || true
  # Wait (bounded) until the server has gone before the prefix is removed.
  env WINEPREFIX="$WINEPREFIX" timeout 10 wineserver -w 2>/dev/null || true
}

wine_run() { wine_cmd "$WINE" "$@"; }

xvfb_up() {
  local n netns=()
  [[ -n ${1:-} ]] && netns=(ip netns exec "$1")
  for n in $(seq 140 199); do
    [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] || break
  done
  spawn "${netns[@]}" Xvfb ":$n" -screen 0 800x600x24 -nolisten tcp > /dev/null 2>&1
  export DISPLAY=:$n
  wait_for 20 "${netns[@]}" xdotool getdisplaygeometry > /dev/null 2>&1
}
