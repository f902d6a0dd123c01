#!/usr/bin/env bash
# Starts every loopback peer configuration, runs the peer probe against them and stops them again,
# on failure too.
#   probe.sh <test_Session binary> [run dir]
# Needs the peers installed (install.sh). The run dir keeps the servers' logs for a look afterwards.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/lib.sh"
binary=${1:?usage: probe.sh <test binary> [run dir]}
own_run=0
if [ -n "${2:-}" ]; then run=$2; else run=$(mktemp -d /tmp/qel-peers.XXXXXX); own_run=1; fi
mkdir -p "$run"

for tool in freerdp-shadow-cli xrdp xrdp-sesman Xvfb xclock winpr-hash; do
  command -v "$tool" >/dev/null || peers_die "$tool is missing: run scripts/peers/install.sh"
done

# Stops the peers whatever happened; a run dir of our own is kept only when something failed.
finish() {
  local rc=$?
  bash "$here/stop.sh" "$run"
  if [ "$rc" -eq 0 ] && [ "$own_run" -eq 1 ]; then rm -rf "$run"; fi
  [ "$rc" -eq 0 ] || echo "peers: failed; server logs are in $run" >&2
  exit "$rc"
}
trap finish EXIT
trap 'exit 1' INT TERM

# name, kind and options of each configuration; the port is base + index
configs=(
  "shadow shadow default"
  "shadow-tls shadow tls"
  "shadow-rdp shadow rdp"
  "shadow-nla shadow nla"
  "xrdp-negotiate-high xrdp negotiate high"
  "xrdp-rdp-low xrdp rdp low"
  "xrdp-tls xrdp tls high"
  "xrdp-rdp-medium xrdp rdp medium"
  "xrdp-rdp-fips xrdp rdp fips"
)

# Starts every configuration from base on; false (with whatever started stopped again) when a
# port was taken meanwhile, as happens when other runs on the machine probe at the same moment.
start_all() {  # base
  local i name kind a b port
  list=""
  for ((i = 0; i < ${#configs[@]}; i++)); do
    read -r name kind a b <<<"${configs[$i]}"
    port=$(($1 + i))
    if [ "$kind" = shadow ]; then
      (bash "$here/start-shadow.sh" "$run" "$name" "$port" "$a") || { bash "$here/stop.sh" "$run"; return 1; }
    else
      (bash "$here/start-xrdp.sh" "$run" "$name" "$port" "$a" "$b") || { bash "$here/stop.sh" "$run"; return 1; }
    fi
    list+="${list:+,}$name=$port"
  done
}

# A base whose ports (and the session managers' ports 10000 above) are all free.
started=0
for candidate in ${QEL_PEER_PORT_BASE:-33890} 34890 35890 36890 37890 38890 39890; do
  free=1
  for ((i = 0; i < ${#configs[@]}; i++)); do
    peers_port_free $((candidate + i)) && peers_port_free $((candidate + i + 10000)) || { free=0; break; }
  done
  [ "$free" -eq 1 ] || continue
  start_all "$candidate" && { started=1; break; }
  echo "peers: a port from $candidate on was taken meanwhile; trying the next range" >&2
done
[ "$started" -eq 1 ] || peers_die "no free port range"
echo "peers: $list (logs in $run)"
QEL_PEERS=$list timeout 60 "$binary" --gtest_filter='PeerProbe.*'
