#!/usr/bin/env bash
# Every shell script of the tree is clean under shellcheck: the *.sh files
# and the other files whose first line starts a shell (.ci/run, ...).
# Sourced helpers are checked on their own and where they are sourced
# (.shellcheckrc at the top lets shellcheck follow them).
# Usage: shellcheck_all.sh [SOURCE_DIR]   exit 0 clean, 1 findings, 77 no shellcheck
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
cd "$root"
command -v shellcheck >/dev/null || { echo "SKIP: needs shellcheck (scripts/install-deps.sh)"; exit 77; }

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files --cached --others --exclude-standard)   # new ones too
else   # an exported tree: everything but build folders
  mapfile -t files < <(find . -type f -not -path './.git/*' -not -path './build*' -printf '%P\n' | sort)
fi
scripts=()
for f in "${files[@]}"; do
  [[ -f $f ]] || continue
  if [[ $f == *.sh ]] || head -n 1 "$f" 2>/dev/null | grep -qaE '^#!.*(/|env )(ba|da|k)?sh( |$)'; then
    scripts+=("$f")
  fi
done
(( ${#scripts[@]} )) || { echo "FAIL: no shell scripts found under $root"; exit 1; }
echo "shellcheck $(shellcheck --version | sed -n 's/^version: //p') over ${#scripts[@]} scripts"
shellcheck "${scripts[@]}" || { echo "FAIL: shellcheck findings above"; exit 1; }
echo "PASS: ${#scripts[@]} scripts clean"
