#!/usr/bin/env bash
# Stops every process the peer scripts started in a run dir, by the pids they recorded, and the
# processes those started (xrdp's connection and session children). Safe to call twice.
#   stop.sh <run dir>
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/lib.sh"
run=${1:?usage: stop.sh <run dir>}
[ -d "$run" ] || exit 0

pids=()
for f in "$run"/*.pid; do
  [ -f "$f" ] || continue
  pid=$(cat "$f")
  rm -f "$f"
  [[ $pid =~ ^[0-9]+$ ]] && kill -0 "$pid" 2>/dev/null || continue
  # Children are collected first: once their parent is gone they belong to init.
  pids+=($(peers_descendants "$pid") "$pid")
done
rm -f "$run/xvfb.display"
[ ${#pids[@]} -gt 0 ] || exit 0

kill -TERM "${pids[@]}" 2>/dev/null
for ((i = 0; i < 30; i++)); do
  alive=()
  for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && alive+=("$pid"); done
  [ ${#alive[@]} -gt 0 ] || exit 0
  sleep 0.1
done
# Session processes may ignore SIGTERM.
kill -KILL "${alive[@]}" 2>/dev/null
exit 0
