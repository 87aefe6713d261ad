# shellcheck shell=bash
# The device's web service for the demo, the browser test and the benchmarks:
# Debian's nginx, unprivileged, serving the site of make-site.sh. Sourced:
#
#   ws_make DIR [MEDIA_MIB]         write the site into DIR/www (16 MiB recording by default)
#   ws_start DIR PORT [ADDRESS [USER [NETNS]]]
#                                   start nginx on ADDRESS:PORT (127.0.0.1 by
#                                   default), as USER when run as root (default
#                                   the system user of ws_user), as the caller
#                                   otherwise; inside the network
#                                   namespace NETNS if given; returns once it
#                                   answers, or fails after 10 s
#   ws_stop DIR                     stop it (TERM, then KILL after 5 s)
#   ws_exec_clean CMD...            exec CMD without the caller's other open
#                                   descriptors (for programs left running)
#   ws_user                         prints the unprivileged system user the
#                                   tests run servers and browsers as
#                                   (halvex-test), creating it if it is missing
#                                   (root only; it is kept afterwards)
#
# DIR holds www/, nginx.conf, access.log, error.log, nginx.pid and nginx's
# temporary folders; with USER, ws_start gives DIR to that user.
#   GET /                 the start page (30 objects, one JSON request, verdict)
#   GET /api/events       kept open about 60 s (68 KiB at 1 KiB/s)
#   GET /media/recording.bin   supports Range
#   GET /report?verdict=...    answers 204; the page's verdict appears in access.log
#   PUT|POST /upload      with WS_UPLOAD_TO=HOST:PORT set for ws_start: passed on,
#                         streamed, to that server (halvex-webserver answers
#                         with the body's SHA-256 and length)
#
# Command line: website.sh make DIR | start DIR PORT [ADDRESS [USER [NETNS]]] | stop DIR

WS_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../../tests/support/wait.sh
source "$WS_HERE/../../tests/support/wait.sh"

ws_make() { bash "$WS_HERE/make-site.sh" "$1/www" "${2:-16}" >/dev/null; }

# ws_exec_clean CMD...: exec CMD with only the standard streams open (and
# those up to WS_KEEP_FDS), so the server holds none of the caller's
# descriptors (a lock, a pipe).
ws_exec_clean() {
  local fd
  for fd in "/proc/$BASHPID/fd/"*; do
    fd=${fd##*/}
    [[ $fd =~ ^[0-9]+$ ]] && (( fd > ${WS_KEEP_FDS:-2} )) && eval "exec $fd>&-" 2>/dev/null
  done
  exec "$@"
}

WS_TEST_USER=halvex-test

ws_user() {
  if ! id -u "$WS_TEST_USER" >/dev/null 2>&1; then
    [[ $(id -u) == 0 ]] || { echo "website: user $WS_TEST_USER is missing (create it as root)" >&2; return 1; }
    # Two runs may race here; the loser finds the user made.
    useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin \
        "$WS_TEST_USER" 2>/dev/null || id -u "$WS_TEST_USER" >/dev/null 2>&1 || return 1
  fi
  echo "$WS_TEST_USER"
}

ws_start() {
  local dir=$1 port=$2 address=${3:-127.0.0.1} user=${4:-} netns=${5:-}
  if [[ -z $user && $(id -u) == 0 ]]; then user=$(ws_user) || return 1; fi
  dir=$(cd "$dir" && pwd)
  [[ -f $dir/www/index.html ]] || { echo "website: no site in $dir/www (ws_make first)" >&2; return 1; }
  command -v nginx >/dev/null || { echo "website: nginx is not installed (nginx-light)" >&2; return 1; }
  mkdir -p "$dir/tmp"
  local upload=""
  [[ -n ${WS_UPLOAD_TO:-} ]] && upload="location = /upload { proxy_pass http://$WS_UPLOAD_TO; proxy_request_buffering off; proxy_buffering off; client_max_body_size 0; proxy_read_timeout 3600s; proxy_send_timeout 3600s; }"
  cat > "$dir/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log notice;
events { worker_connections 512; }
http {
  types {
    text/html html; text/css css; application/javascript js; image/svg+xml svg;
    application/json json; application/octet-stream bin;
  }
  default_type application/octet-stream;
  log_format timed '\$remote_addr [\$time_local] "\$request" \$status \$body_bytes_sent \$request_time';
  access_log $dir/access.log timed;
  client_body_temp_path $dir/tmp/body;
  proxy_temp_path $dir/tmp/proxy;
  fastcgi_temp_path $dir/tmp/fastcgi;
  uwsgi_temp_path $dir/tmp/uwsgi;
  scgi_temp_path $dir/tmp/scgi;
  sendfile on;
  keepalive_timeout 65;
  server {
    listen $address:$port;
    root $dir/www;
    location = /api/events { default_type text/event-stream; add_header Cache-Control no-store; limit_rate 1024; }
    location /api/ { add_header Cache-Control no-store; }
    location = /report { return 204; }
    $upload
  }
}
CONF
  local run=()
  [[ -n $netns ]] && run+=(ip netns exec "$netns")
  if [[ -n $user && $(id -u) == 0 && $user != root ]]; then
    chown -R "$user:" "$dir"
    run+=(setpriv --reuid="$user" --regid="$(id -g "$user")" --init-groups)
  fi
  rm -f "$dir/nginx.pid"
  ws_exec_clean "${run[@]}" nginx -p "$dir/" -e "$dir/error.log" -c "$dir/nginx.conf" \
      > "$dir/nginx.out" 2>&1 &
  local nginx=$!
  local curl=(curl -sf -o /dev/null --max-time 2 "http://$address:$port/manifest.json")
  [[ -n $netns ]] && curl=(ip netns exec "$netns" "${curl[@]}")
  if ! wait_for_alive "$nginx" 10 "${curl[@]}"; then
    echo "website: nginx did not start on $address:$port" >&2
    cat "$dir/nginx.out" "$dir/error.log" >&2 2>/dev/null
    ws_stop "$dir"
    return 1
  fi
}

ws_stop() {
  local dir=$1 pid
  pid=$(cat "$dir/nginx.pid" 2>/dev/null) || return 0
  [[ -n $pid ]] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  if ! wait_for 5 gone "$pid"; then
    pkill -KILL -P "$pid" 2>/dev/null   # its worker
    kill -KILL "$pid" 2>/dev/null
  fi
  wait "$pid" 2>/dev/null || true
}

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
  set -u
  case ${1:-} in
    make)  ws_make "${2:?DIR}" "${3:-16}" ;;
    start) ws_start "${2:?DIR}" "${3:?PORT}" "${4:-127.0.0.1}" "${5:-}" "${6:-}" ;;
    stop)  ws_stop "${2:?DIR}" ;;
    *) sed -n '2,22p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
fi
