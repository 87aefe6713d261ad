# shellcheck shell=bash
# Shared by the shell tests (sourced): wait on a condition, never a fixed time.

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
