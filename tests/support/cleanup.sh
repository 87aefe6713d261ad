# shellcheck shell=bash
# Shared by the shell tests and benchmarks (sourced): what a script starts or
# makes is ended or removed when it exits, however it exits (Ctrl-C and TERM
# included). Sourcing it sets the traps.
#
#   spawn COMMAND...        COMMAND in the background, killed at exit ($! is
#                           its process id afterwards, as with &; its
#                           standard input is /dev/null, as with &)
#   own_pid PID...          a process started some other way, killed at exit
#   remove_at_exit PATH...  files or folders removed at exit, after the
#                           processes have ended (work=$(mktemp -d) first)
#   at_exit COMMAND...      run at exit, before the processes are killed (the
#                           last one registered runs first)

CLEANUP_PIDS=()
CLEANUP_DIRS=()
CLEANUP_STEPS=()

remove_at_exit() { CLEANUP_DIRS+=("$@"); }

spawn() {
  "$@" &
  CLEANUP_PIDS+=("$!")
}

own_pid() { CLEANUP_PIDS+=("$@"); }

at_exit() { CLEANUP_STEPS+=("$(printf '%q ' "$@")"); }

_cleanup_run() {
  local rc=$? i
  trap - EXIT
  for ((i = ${#CLEANUP_STEPS[@]} - 1; i >= 0; i--)); do
    eval "${CLEANUP_STEPS[i]}" || true
  done
  for i in "${CLEANUP_PIDS[@]}"; do kill -9 "$i" 2>/dev/null || true; done
  wait 2>/dev/null || true   # reap them quietly
  for i in "${CLEANUP_DIRS[@]}"; do rm -rf "$i"; done
  exit "$rc"
}
trap _cleanup_run EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
