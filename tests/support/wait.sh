# shellcheck shell=bash
# Shared by the shell tests, benchmarks and testbed scripts (sourced): wait on
# a condition, never a fixed time, and never without a limit. The named waits
# say on standard error what they waited for when the limit passes.

# wait_for SECONDS COMMAND...: run COMMAND every 50 ms until it succeeds;
# fails once SECONDS have passed.
wait_for() {
  local limit=$1; shift
  local end=$((SECONDS + limit))
  until "$@"; do
    (( SECONDS < end )) || return 1
    sleep 0.05
  done
}

# wait_for_alive PID SECONDS COMMAND...: as wait_for, but fails at once when
# the process PID (the one that should make COMMAND true) has ended.
wait_for_alive() {
  local pid=$1 limit=$2; shift 2
  local end=$((SECONDS + limit))
  until "$@"; do
    kill -0 "$pid" 2>/dev/null || return 1
    (( SECONDS < end )) || return 1
    sleep 0.05
  done
}

# has_line FILE TEXT [COUNT]: FILE holds at least COUNT (default 1) lines
# that contain TEXT (a fixed string).
has_line() {
  local count=${3:-1} n
  # A file not there yet holds no lines (grep prints no count then).
  n=$(grep -cF -- "$2" "$1" 2>/dev/null) || n=${n:-0}
  (( ${n:-0} >= count ))
}

# wait_for_log_line SECONDS FILE TEXT [COUNT]: until FILE holds COUNT lines
# with TEXT.
wait_for_log_line() {
  local count=${4:-1}
  wait_for "$1" has_line "$2" "$3" "$count" && return 0
  if (( count > 1 )); then echo "wait: fewer than $count lines with \"$3\" in $2 after $1 s" >&2
  else echo "wait: no line with \"$3\" in $2 after $1 s" >&2; fi
  return 1
}

# file_at_least FILE BYTES: FILE exists and holds at least BYTES.
file_at_least() { [[ -f $1 ]] && (( $(stat -c %s "$1") >= $2 )); }

# wait_for_file SECONDS FILE [BYTES]: until FILE exists with at least BYTES
# (default 0) in it.
wait_for_file() {
  wait_for "$1" file_at_least "$2" "${3:-0}" && return 0
  if [[ -n ${3:-} ]]; then echo "wait: $2 did not reach $3 bytes within $1 s" >&2
  else echo "wait: $2 did not appear within $1 s" >&2; fi
  return 1
}

# port_open PORT [HOST]: something accepts TCP connections at HOST:PORT
# (default 127.0.0.1).
port_open() { (exec 3<>"/dev/tcp/${2:-127.0.0.1}/$1") 2>/dev/null; }

# wait_for_port SECONDS PORT [HOST]: until HOST:PORT accepts TCP connections.
wait_for_port() {
  wait_for "$1" port_open "$2" "${3:-127.0.0.1}" && return 0
  echo "wait: nothing accepts connections at ${3:-127.0.0.1}:$2 within $1 s" >&2
  return 1
}

# gone PID...: none of the processes runs any more.
gone() {
  local pid
  for pid in "$@"; do ! kill -0 "$pid" 2>/dev/null || return 1; done
}

# wait_for_exit SECONDS PID...: until every one of the processes has ended.
wait_for_exit() {
  local limit=$1; shift
  wait_for "$limit" gone "$@" && return 0
  echo "wait: process $* still running after $limit s" >&2
  return 1
}
