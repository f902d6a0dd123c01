#!/usr/bin/env bash
# Stops every process the peer scripts started in a run dir, by the pids they recorded and the run
# dir they carry, and the processes those started (xrdp's connection and session children). Safe
# to call twice.
#   stop.sh <run dir>
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/lib.sh"
run=${1:?usage: stop.sh <run dir>}
[ -d "$run" ] || exit 0

# Ends the recorded processes, what descends from them and what carries the run dir; in rounds,
# since a process may fork while it is being stopped, and what it forks then may descend from
# nothing recorded.
recorded=()
for f in "$run"/*.pid; do
  [ -f "$f" ] || continue
  pid=$(cat "$f")
  rm -f "$f"
  [[ $pid =~ ^[0-9]+$ ]] && recorded+=("$pid")
done
rm -f "$run/xvfb.display"

for round in 1 2 3; do
  pids=()
  for pid in "${recorded[@]}" $(peers_tagged "$run"); do
    peers_alive "$pid" || continue
    # Children are collected first: once their parent is gone they belong to init.
    pids+=($(peers_descendants "$pid") "$pid")
  done
  [ ${#pids[@]} -gt 0 ] || exit 0
  kill -TERM "${pids[@]}" 2>/dev/null
  for ((i = 0; i < 30; i++)); do
    alive=()
    for pid in "${pids[@]}"; do peers_alive "$pid" && alive+=("$pid"); done
    [ ${#alive[@]} -gt 0 ] || break
    sleep 0.1
  done
  # Session processes may ignore SIGTERM.
  [ ${#alive[@]} -eq 0 ] || kill -KILL "${alive[@]}" 2>/dev/null
  recorded=()  # their numbers may belong to others from now on
done
exit 0
