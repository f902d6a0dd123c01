#!/usr/bin/env bash
# Starts the shadow RDP server on 127.0.0.1:<port> over a private Xvfb display running xclock.
#   start-shadow.sh <run dir> <name> <port> [default|tls|rdp|nla]
# nla makes a SAM file for testuser / Passw0rd! in the run dir. Logs and pids go to the run dir;
# stop.sh <run dir> ends everything. Returns once the port accepts connections.
# With QEL_PATTERN=<file.xwd> the display shows that picture at 0,0 (xwud) and the clock sits in
# the bottom-right corner, QEL_CLOCK_SIZE pixels square (default 120); QEL_SCREEN sets the display
# size (default 1024x768). The display number is in <run dir>/xvfb.display. QEL_BIND=::1 listens
# on the IPv6 loopback instead.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/lib.sh"
[ $# -ge 3 ] || peers_die "usage: start-shadow.sh <run dir> <name> <port> [default|tls|rdp|nla]"
run=$1 name=$2 port=$3 sec=${4:-default}
mkdir -p "$run"
run=$(cd "$run" && pwd)
peers_port_free "$port" || peers_die "port $port is taken"

# One display per run dir, shared by every shadow server started there.
if [ ! -f "$run/xvfb.display" ]; then
  # Xvfb picks a free display number itself and writes it once it accepts clients, so runs
  # started at the same moment never race for one.
  screen=${QEL_SCREEN:-1024x768}
  : >"$run/xvfb.number"
  peers_spawn "$run" xvfb Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp 3>"$run/xvfb.number"
  display=""
  for ((i = 0; i < 100; i++)); do
    display=$(tr -dc 0-9 <"$run/xvfb.number")
    [ -n "$display" ] && break
    kill -0 "$(cat "$run/xvfb.pid")" 2>/dev/null || { cat "$run/xvfb.log" >&2; peers_die "Xvfb did not start"; }
    sleep 0.1
  done
  [ -n "$display" ] || peers_die "Xvfb gave no display number"
  if [ -n "${QEL_PATTERN:-}" ]; then
    [ -f "$QEL_PATTERN" ] || peers_die "no pattern file $QEL_PATTERN"
    # Windows are mapped one after the other so the clock ends up above the pattern.
    windows() { DISPLAY=":$display" xwininfo -root -children 2>/dev/null | grep -c '^ *0x'; }
    DISPLAY=":$display" peers_spawn "$run" pattern xwud -in "$QEL_PATTERN" -geometry +0+0 -noclick
    for ((i = 0; i < 100; i++)); do [ "$(windows)" -ge 1 ] && break; sleep 0.1; done
    clock=${QEL_CLOCK_SIZE:-120}
    width=${screen%x*} height=${screen#*x}
    DISPLAY=":$display" peers_spawn "$run" xclock xclock -update 1 \
      -geometry "${clock}x${clock}+$((width - clock))+$((height - clock))"
    for ((i = 0; i < 100; i++)); do [ "$(windows)" -ge 2 ] && break; sleep 0.1; done
  else
    DISPLAY=":$display" peers_spawn "$run" xclock xclock -update 1
  fi
  echo "$display" >"$run/xvfb.display"
fi
display=$(cat "$run/xvfb.display")

bind=${QEL_BIND:-127.0.0.1}
case $bind in 127.0.0.1|::1) ;; *) peers_die "loopback only: 127.0.0.1 or ::1" ;; esac
[[ $bind == *:* ]] && args=("/bind-address:[$bind]") || args=("/bind-address:$bind")
args+=("/port:$port" -auth)
case $sec in
  default) ;;
  tls|rdp) args+=("/sec:$sec") ;;
  nla)
    winpr-hash -u testuser -p 'Passw0rd!' -f sam >"$run/$name.sam"
    args+=(/sec:nla "/sam-file:$run/$name.sam") ;;
  *) peers_die "unknown security $sec" ;;
esac
# A private home keeps the generated certificate out of the user's own configuration.
mkdir -p "$run/home"
HOME="$run/home" XDG_CONFIG_HOME="$run/home/.config" DISPLAY=":$display" \
  peers_spawn "$run" "$name" freerdp-shadow-cli "${args[@]}"
QEL_WAIT_HOST=$bind peers_wait_port "$port" 20 "$(cat "$run/$name.pid")" || {
  cat "$run/$name.log" >&2; peers_die "$name did not open port $port"; }
