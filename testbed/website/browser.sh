# shellcheck shell=bash source-path=SCRIPTDIR
# A real browser for the tests, the demo and the benchmarks: Debian's
# chromium, headless, driven over the DevTools protocol on a pipe (no port is
# opened). Sourced:
#
#   wb_load URL WORK [USER] [NETNS] [SCREENSHOT]
#       loads URL (a page of make-site.sh) in a fresh chromium with its own
#       profile under WORK (removed afterwards), as USER when run as root
#       (default: the system user of ws_user), inside NETNS if given; waits
#       for the page's verdict and, with SCREENSHOT, saves the page as PNG.
#       Prints   verdict: PASS 31/31 load_ms=812 events_open=1
#       (or FAIL/none and the page's list of problems), then
#                chromium sandbox: on     (or "off: <why>")
#       and answers 0 only for a PASS. WB_LIMIT bounds the whole run in
#       seconds (default 120).
#   wb_sandbox_check [USER]
#       sets WB_SANDBOX to "on" when USER can create the user namespaces
#       chromium's sandbox needs, else to "off: <why>".
#
# Nothing but the loopback address is resolved: every host name fails, so
# the browser sends nothing beyond the page under test.

WB_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=website.sh
source "$WB_HERE/website.sh"

WB_SANDBOX=
wb_sandbox_check() {
  local user=${1:-} as=() why
  if [[ -n $user && $(id -u) == 0 && $user != root ]]; then
    as=(setpriv --reuid="$user" --regid="$(id -g "$user")" --init-groups)
  fi
  if [[ $(id -u) == 0 && ${#as[@]} == 0 ]]; then
    WB_SANDBOX="off: chromium runs as root"
  elif why=$("${as[@]}" unshare --user --pid --net --fork true 2>&1); then
    WB_SANDBOX=on
  else
    # Debian's chromium has no setuid helper; without user namespaces it
    # has no sandbox at all.
    WB_SANDBOX="off: no unprivileged user namespaces here ($why; user.max_user_namespaces=$(cat /proc/sys/user/max_user_namespaces 2>/dev/null))"
  fi
}

# _wb_send JSON: one DevTools command (the id is added); the reply lands in
# WB_REPLY. Events in between are skipped. Fails after the deadline.
_wb_send() {
  local msg left
  WB_ID=$((WB_ID + 1))
  printf '{"id":%d,%s\0' "$WB_ID" "${1#\{}" >&"$WB_TO" || return 1
  while :; do
    left=$((WB_DEADLINE - SECONDS))
    (( left > 0 )) || return 1
    IFS= read -r -d '' -t "$left" -u "$WB_FROM" msg || return 1
    [[ $msg =~ ^\{\"id\":${WB_ID}[,\}] ]] && break
    if [[ $msg == *'"method":"Inspector.detached"'* ]]; then
      WB_REPLY=$msg
      WB_ERROR="the page's renderer went away: $(_wb_field reason)"
      return 1
    fi
  done
  WB_REPLY=$msg
}
_wb_field() {  # _wb_field NAME: a string field of WB_REPLY
  [[ $WB_REPLY =~ \"$1\":\"(([^\"\\]|\\.)*)\" ]] && printf '%s' "${BASH_REMATCH[1]}"
}

wb_load() {
  local url=$1 work=$2 user=${3:-} netns=${4:-} shot=${5:-}
  local limit=${WB_LIMIT:-120}
  if [[ -z $user && $(id -u) == 0 ]]; then user=$(ws_user) || return 1; fi
  command -v chromium >/dev/null || { echo "verdict: none (chromium is not installed)"; return 1; }
  wb_sandbox_check "$user"
  local run=() flags=()
  [[ -n $netns ]] && run+=(ip netns exec "$netns")
  mkdir -p "$work/home" "$work/profile"
  if [[ -n $user && $(id -u) == 0 && $user != root ]]; then
    chown -R "$user:" "$work"
    run+=(setpriv --reuid="$user" --regid="$(id -g "$user")" --init-groups)
  fi
  [[ $WB_SANDBOX == on ]] || flags+=(--no-sandbox)
  # shellcheck disable=SC2054  # the commas belong to the flags
  flags+=(--headless --remote-debugging-pipe --user-data-dir="$work/profile"
          --no-first-run --no-default-browser-check --disable-background-networking
          --disable-component-update --disable-sync --disable-default-apps --disable-extensions
          --no-pings --disable-domain-reliability --password-store=basic --disable-gpu
          --host-resolver-rules="MAP * ~NOTFOUND, EXCLUDE 127.0.0.1" --window-size=1100,800 --hide-scrollbars)
  rm -f "$work/to" "$work/from"
  mkfifo "$work/to" "$work/from"
  [[ -n $user && $(id -u) == 0 ]] && chown "$user:" "$work/to" "$work/from"
  run+=(env -i HOME="$work/home" PATH=/usr/bin:/bin LANG=C.UTF-8
        timeout -k 5 "$limit" chromium "${flags[@]}" about:blank)
  WS_KEEP_FDS=4 ws_exec_clean "${run[@]}" 3<"$work/to" 4>"$work/from" > "$work/chromium.log" 2>&1 &
  local pid=$!
  exec {WB_TO}>"$work/to" {WB_FROM}<"$work/from"
  WB_ID=0 WB_DEADLINE=$((SECONDS + limit))
  local verdict ok=1 target session value
  WB_ERROR="no answer from chromium in ${limit} s"
  if _wb_send '{"method":"Target.createTarget","params":{"url":"about:blank"}}' &&
     target=$(_wb_field targetId) &&
     _wb_send '{"method":"Target.attachToTarget","params":{"targetId":"'"$target"'","flatten":true}}' &&
     session=$(_wb_field sessionId) &&
     _wb_send '{"sessionId":"'"$session"'","method":"Page.navigate","params":{"url":"'"$url"'"}}'; then
    # The page's verdict, once its script has written it.
    local js="new Promise(function (done) { (function poll() { var v = document.getElementById('verdict');
      if (location.href === 'about:blank') setTimeout(poll, 100);
      else if (v && v.dataset.state !== 'pending')
        done(v.textContent + ' load_ms=' + v.dataset.loadMs + ' events_open=' + v.dataset.eventsOpen
             + (v.dataset.state === 'pass' ? '' : ' | ' + document.getElementById('checks').textContent));
      else if (!v && document.readyState === 'complete') done('none (no verdict on ' + location.href + ')');
      else setTimeout(poll, 100); })(); })"
    js=${js//$'\n'/ }
    while (( SECONDS < WB_DEADLINE )); do
      # An answer from the blank page that the navigation replaces has no
      # value: ask again.
      _wb_send '{"sessionId":"'"$session"'","method":"Runtime.evaluate","params":{"expression":"'"$js"'","awaitPromise":true,"returnByValue":true}}' || break
      if value=$(_wb_field value); then verdict="verdict: $value"; break; fi
      sleep 0.2
    done
    if [[ -n $shot ]] && _wb_send '{"sessionId":"'"$session"'","method":"Page.captureScreenshot","params":{"format":"png"}}'; then
      _wb_field data | base64 -d > "$shot" 2>/dev/null || echo "browser: screenshot failed" >&2
    fi
    _wb_send '{"method":"Browser.close"}' || true
  fi
  [[ -n ${verdict:-} ]] || verdict="verdict: none ($WB_ERROR)"
  exec {WB_TO}>&- {WB_FROM}<&-
  # $pid is timeout(1), which leads chromium's process group: TERM reaches
  # every process of the browser, and KILL follows 5 s later.
  wait_for 10 gone "$pid" || true
  kill -TERM "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  [[ $verdict == "verdict: PASS "* ]] && ok=0
  echo "$verdict"
  echo "chromium sandbox: $WB_SANDBOX"
  [[ $verdict != "verdict: none"* ]] || { echo "--- chromium (tail)"; tail -n 15 "$work/chromium.log"; }
  rm -rf "${work:?}/profile" "${work:?}/home" "$work/to" "$work/from"
  return "$ok"
}
