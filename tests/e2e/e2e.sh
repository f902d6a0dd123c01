#!/usr/bin/env bash
# End-to-end cases: the host driver against real RDP servers on 127.0.0.1, each case with servers
# of its own in a run dir of its own (kept, with the logs, when the case fails).
#   e2e.sh <case> <tools dir> <port base>
# Exit 0 pass, 1 fail, 77 skipped (the servers are not installed: scripts/peers/install.sh).
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
peers=$root/scripts/peers
. "$peers/lib.sh"
. "$here/checks.sh"

name=${1:?usage: e2e.sh <case> <tools dir> <port base>}
tools=${2:?tools dir}
base=${3:?port base}
driver=$tools/qelrdp-connect
# The local user of this case's full xrdp sessions: sessions of one user that start side by side
# rewrite each other's startwm.sh and X authority, and the window manager dies of it. Short, because
# xrdp cuts the log line that names the session's display after about 60 characters.
session_user=qe$(printf '%s' "$name" | cksum | cut -d' ' -f1)
for tool in freerdp-shadow-cli xrdp xrdp-sesman Xvfb xclock xwud xwd winpr-hash; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing (scripts/peers/install.sh)"; exit 77; }
done
[ -x "$driver" ] || { echo "no driver at $driver"; exit 1; }

run=$(mktemp -d "/tmp/qel-e2e-$name.XXXXXX")
finish() {
  local rc=$?
  bash "$peers/stop.sh" "$run"
  # CI keeps each case's JSON lines and pictures
  if [ -n "${QEL_E2E_ARTIFACTS:-}" ]; then
    mkdir -p "$QEL_E2E_ARTIFACTS/$name"
    cp "$run"/*.json "$run"/*.png "$QEL_E2E_ARTIFACTS/$name/" 2>/dev/null || true
  fi
  if [ "$rc" -eq 0 ]; then rm -rf "$run"; else echo "e2e $name: failed; logs in $run" >&2; fi
  exit "$rc"
}
trap finish EXIT
trap 'exit 1' INT TERM

# A port that refused a peer's start is skipped afterwards: one taken as a connection's own end
# (the ephemeral range) answers no connect, so it looks free, yet nothing can listen there.
port_floor=0
# A free port at or above the case's base (and the session manager's, 10000 above).
free_port() {
  local p
  for ((p = base > port_floor ? base : port_floor; p < base + 40; p++)); do
    peers_port_free "$p" && peers_port_free $((p + 10000)) && { echo "$p"; return 0; }
  done
  return 1
}

pattern() {  # the test pattern for a display of WxH, once per run
  [ -f "$run/pattern.xwd" ] || "$tools/qelrdp-pattern" "${1%x*}" "${1#*x}" "$run/pattern.xwd" "$run/pattern.png"
}

# Starts a peer on the first free port; another run on the machine may take that port between
# the check and the start, so a failed start is tried again on the next free one.
start_peer() {  # start command (the port goes last) -> sets $port
  local attempt
  for attempt in 1 2 3; do
    port=$(free_port) || fail "no free port"
    "$@" "$port" >/dev/null && return 0
    port_floor=$((port + 1))
  done
  fail "peer did not start: $*"
}

shadow_on() {  # security port
  QEL_PATTERN=$run/pattern.xwd bash "$peers/start-shadow.sh" "$run" "shadow-$1-$2" "$2" "$1"
}
shadow() {  # security -> sets $port
  pattern 1024x768
  start_peer shadow_on "$1"
}

xrdp_on() {  # layer crypt port
  bash "$peers/start-xrdp.sh" "$run" "xrdp-$1-$2-$3" "$3" "$1" "$2"
}
xrdp_peer() {  # layer crypt -> sets $port (QEL_XRDP_* in the environment apply)
  start_peer xrdp_on "$1" "$2"
}

# A completed connection sequence: the session went active and ended without an error.
expect_sequence_done() {
  expect_field status active
  expect_field error_info 0x00000000
}

. "$here/cases.sh"
declare -F "case_$name" >/dev/null || fail "unknown case $name"
"case_$name"
echo "e2e $name: passed"
