# shellcheck shell=bash
# Wine for the Windows build's tests and benchmarks (sourced). A prefix
# belongs to one script and one network namespace: wineserver creates every
# socket of the prefix's programs, so they live in the namespace where that
# wineserver started, whatever namespace a later program is started from.
#
#   wine_check                  exits 77 (skipped) when wine is not installed
#   wine_up PREFIX [NETNS]      a fresh prefix (wineboot --init) whose
#                               wineserver runs, persistent, in NETNS (or in
#                               the caller's namespace)
#   wine_run PREFIX CMD...      CMD (an .exe and its arguments) under wine,
#                               in the prefix's namespace, in the foreground;
#                               ended after WINE_LIMIT seconds if that is set
#   wine_down PREFIX            wineserver -k, no process of the prefix left,
#                               the prefix removed (and PREFIX.netns, where
#                               wine_up notes the namespace); safe to call
#                               twice and on a prefix that never came up
#   wine_path FILE              FILE as a Windows path (Z:\...)
#   wine_host PREFIX CMD...     CMD, a program of this machine that starts
#                               wine programs itself (cmake, ctest), with the
#                               prefix's wine environment and in its namespace
#   wine_prefix_up PREFIX [NETNS]
#                               wine_up, with wine_down registered through
#                               at_exit (tests/support/cleanup.sh, sourced
#                               first); sets WINEPREFIX to PREFIX
#   xvfb_up [NETNS]             a private virtual screen on a free display,
#                               ended at exit (spawn); sets DISPLAY, which the
#                               wine programs then use (they get none otherwise)
#
# Call wine_down from the script's exit trap, before its namespaces go.
# Every wait is bounded. The first program of a prefix starts wine's services;
# wine_up runs it (wineboot) with its output on /dev/null, so no service holds
# a test's pipe open afterwards.

# shellcheck source=wait.sh
source "$(dirname "${BASH_SOURCE[0]}")/wait.sh"

WINE_BIN=${WINE_BIN:-/usr/lib/wine/wine64}
WINESERVER_BIN=${WINESERVER_BIN:-/usr/lib/wine/wineserver}

wine_check() {
  [[ -x $WINE_BIN && -x $WINESERVER_BIN ]] || { echo "SKIP: needs wine (wine64: $WINE_BIN)"; exit 77; }
}

# _wine_env PREFIX: the environment of every wine program of PREFIX. Mono and
# Gecko are never installed; wine's own messages stay off.
_wine_env() {
  local ns=
  [[ -f $1.netns ]] && ns=$(< "$1.netns")
  WINE_CMD=()
  [[ -n $ns ]] && WINE_CMD+=(ip netns exec "$ns")
  WINE_CMD+=(env WINEPREFIX="$1" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
            DISPLAY="${WINE_DISPLAY:-}")
}

# The name of the folder where the prefix's wineserver keeps its socket and
# works: server-<device>-<inode> of the prefix folder, in hex (its parent is
# a temporary folder of wine's own choosing).
_wine_server_name() {
  local dev ino
  dev=$(stat -c %D "$1" 2>/dev/null) && ino=$(stat -c %i "$1" 2>/dev/null) || return 1
  printf 'server-%x-%x\n' "$((16#$dev))" "$ino"
}

# _wine_pids PREFIX: the processes of the prefix: those whose environment
# names it, and the wineserver (found by its working folder).
_wine_pids() {
  local prefix=$1 server pid
  server=$(_wine_server_name "$prefix") || server=
  # (grep itself without the variable, or it would find itself.)
  env -u WINEPREFIX grep -lzxF "WINEPREFIX=$prefix" /proc/[0-9]*/environ 2>/dev/null | sed 's|^/proc/\([0-9]*\)/environ$|\1|'
  [[ -n $server ]] || return 0
  for pid in /proc/[0-9]*; do
    [[ $(readlink "$pid/cwd" 2>/dev/null) == */"$server" ]] && echo "${pid#/proc/}"
  done
  return 0
}
_wine_none_left() { [[ -z $(_wine_pids "$1") ]]; }

wine_up() {
  local prefix=$1 ns=${2:-}
  [[ $prefix == /* ]] || { echo "wine_up: PREFIX must be an absolute path" >&2; return 2; }
  mkdir -p "$prefix"
  # Beside the prefix, so that a wine_up in the background (a subshell)
  # tells the later calls too.
  printf '%s' "$ns" > "$prefix.netns"
  _wine_env "$prefix"
  # Persistent, so that the services started by wineboot outlive it and are
  # not started again (holding that program's pipes) by the first test program.
  "${WINE_CMD[@]}" timeout 30 "$WINESERVER_BIN" -p </dev/null >/dev/null 2>&1 || {
    echo "wine_up: wineserver did not start" >&2; return 1; }
  "${WINE_CMD[@]}" timeout -k 5 120 "$WINE_BIN" wineboot --init </dev/null >/dev/null 2>&1 || {
    echo "wine_up: wineboot --init failed" >&2; return 1; }
}

wine_run() {
  local prefix=$1; shift
  _wine_env "$prefix"
  if [[ -n ${WINE_LIMIT:-} ]]; then
    "${WINE_CMD[@]}" timeout -k 5 "$WINE_LIMIT" "$WINE_BIN" "$@"
  else
    "${WINE_CMD[@]}" "$WINE_BIN" "$@"
  fi
}

wine_down() {
  local prefix=$1 pids
  [[ -n $prefix && -d $prefix ]] || return 0
  _wine_env "$prefix"
  local server dirs=()
  # The server's folder (wine's temporary folder holds it), to remove
  # afterwards if wineserver leaves it.
  server=$(_wine_server_name "$prefix") && mapfile -t dirs < <(find /tmp -maxdepth 2 -type d -name "$server" 2>/dev/null)
  "${WINE_CMD[@]}" timeout 20 "$WINESERVER_BIN" -k </dev/null >/dev/null 2>&1 || true
  "${WINE_CMD[@]}" timeout 20 "$WINESERVER_BIN" -w </dev/null >/dev/null 2>&1 || true
  mapfile -t pids < <(_wine_pids "$prefix")
  if ((${#pids[@]})); then
    kill -9 "${pids[@]}" 2>/dev/null || true
    wait_for 5 _wine_none_left "$prefix" || echo "wine_down: processes of $prefix still running" >&2
  fi
  rm -rf "$prefix"
  local d
  for d in "${dirs[@]}"; do
    rm -rf "$d"
    rmdir "$(dirname "$d")" 2>/dev/null   # wine's own folder, if now empty
  done
  rm -f "$prefix.netns"
  return 0
}

# wine_path FILE: the Windows name of a file (wine maps / to Z:).
wine_path() {
  local f
  f=$(readlink -f "$1")
  printf 'Z:%s\n' "${f//\//\\}"
}

wine_host() {
  local prefix=$1; shift
  _wine_env "$prefix"
  # The caller's screen, unless the prefix has one of its own.
  "${WINE_CMD[@]}" DISPLAY="${WINE_DISPLAY:-${DISPLAY:-}}" "$@"
}

wine_prefix_up() {
  # For the caller (wine_run "$WINEPREFIX" ...); not exported, so that the
  # caller's other programs are not taken for the prefix's.
  # shellcheck disable=SC2034  # read by the caller
  WINEPREFIX=$1
  at_exit wine_down "$1"
  wine_up "$1" "${2:-}"
}

xvfb_up() {
  local n netns=()
  [[ -n ${1:-} ]] && netns=(ip netns exec "$1")
  for n in $(seq 140 199); do
    [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] || break
  done
  spawn "${netns[@]}" Xvfb ":$n" -screen 0 800x600x24 -nolisten tcp > /dev/null 2>&1
  export DISPLAY=:$n
  WINE_DISPLAY=:$n
  wait_for 20 "${netns[@]}" xdotool getdisplaygeometry > /dev/null 2>&1
}
