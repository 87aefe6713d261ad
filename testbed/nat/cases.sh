# shellcheck shell=bash
# The start of nat_cases.sh and wan_cases.sh (sourced, not run): natlib.sh,
# the scenario from the command line, the testbed for the build folder named
# there (nl_init), and fail().
# Usage: source cases.sh "SCENARIO..." "$@"   (sets scenario)

# shellcheck source=natlib.sh
source "$(dirname "${BASH_SOURCE[0]}")/natlib.sh"

scenario=${2:?usage: ${0##*/} SCENARIO BINARY_DIR}
[[ -n ${3:-} ]] || { echo "usage: ${0##*/} SCENARIO BINARY_DIR"; exit 2; }
[[ " $1 " == *" $scenario "* ]] || { echo "unknown scenario $scenario"; exit 2; }
nl_init "$3"

# fail MESSAGE: says what failed, shows the tails of the programs' logs, exits 1.
fail() {
  echo "FAIL: $scenario: $*"
  local f
  for f in "$NL_WORK"/client*.log "$NL_WORK"/device*.log "$NL_WORK"/netem-*.log; do
    [[ -f $f ]] || continue
    echo "--- $(basename "$f") (tail)"; grep -v 'stunOpenSocket\|use dataLen\|device: DATA' "$f" | tail -n 20
  done
  exit 1
}
