#!/usr/bin/env bash
# The include check must catch what it is there for: a tree with one include
# against the layers fails, the same tree without it passes.
set -euo pipefail
check="$(cd "$(dirname "$0")" && pwd)/check-includes.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
git init -q .
mkdir -p platform mux/tests session ui testbed/peer
echo '#include "platform/Socket.h"'   > mux/Relay.cpp
echo '#include "testbed/peer/Peer.h"' > mux/tests/RelayTest.cpp
echo '#include "mux/Relay.h"'         > session/Driver.cpp
echo '#include "session/Driver.h"'    > ui/Dialog.cpp
echo '#include "halvex/Settings.h"'   > platform/Settings.cpp
git add .
bash "$check" . >/dev/null || { echo "a clean tree was refused"; exit 1; }

for bad in 'platform/Net.cpp:mux/Relay.h' 'mux/Frame.cpp:directory/Reply.h' \
           'session/State.cpp:ui/Dialog.h' 'mux/Pump.cpp:testbed/peer/Peer.h' 'ui/Text.cpp:tools/Cli.h'; do
  file=${bad%%:*} target=${bad#*:}
  echo "#include \"$target\"" > "$file"
  git add "$file"
  if out=$(bash "$check" .); then
    echo "not caught: $file including $target"
    exit 1
  fi
  grep -qF "$file: includes \"$target\"" <<<"$out" || { echo "unexpected report: $out"; exit 1; }
  git rm -qf "$file"
done
echo "include check catches every case"
