#!/usr/bin/env bash
# Starts xrdp and its session manager on 127.0.0.1:<port> from private copies of their ini files
# (nothing under /etc is changed) with a certificate made in the run dir.
#   start-xrdp.sh <run dir> <name> <port> [negotiate|rdp|tls] [none|low|medium|high|fips]
# The session manager listens on 127.0.0.1:<port + 10000>. Logs and pids go to the run dir;
# stop.sh <run dir> ends everything, session processes too. Returns once the port accepts connections.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/lib.sh"
[ $# -ge 3 ] || peers_die "usage: start-xrdp.sh <run dir> <name> <port> [negotiate|rdp|tls] [crypt level]"
run=$1 name=$2 port=$3 layer=${4:-negotiate} crypt=${5:-high}
sesman_port=$((port + 10000))
mkdir -p "$run"
run=$(cd "$run" && pwd)
case $layer in negotiate|rdp|tls) ;; *) peers_die "unknown security layer $layer" ;; esac
case $crypt in none|low|medium|high|fips) ;; *) peers_die "unknown crypt level $crypt" ;; esac
peers_port_free "$port" || peers_die "port $port is taken"
peers_port_free "$sesman_port" || peers_die "port $sesman_port is taken"

if [ ! -f "$run/cert.pem" ]; then
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$run/key.pem" -out "$run/cert.pem" -days 30 \
    -subj /CN=localhost >/dev/null 2>&1 || peers_die "could not make a certificate"
fi

# Sets key=value inside [section] of an ini file.
ini_set() {  # file section key value
  awk -v s="[$2]" -v k="$3" -v v="$4" '
    /^\[/ { if (in_s && !done) { print k "=" v; done = 1 } in_s = ($0 == s) }
    in_s && index($0, k "=") == 1 { if (!done) print k "=" v; done = 1; next }
    { print }
    END { if (in_s && !done) print k "=" v }' "$1" >"$1.tmp" && mv "$1.tmp" "$1"
}

dir="$run/$name"
mkdir -p "$dir"
cp /etc/xrdp/xrdp.ini "$dir/xrdp.ini"
cp /etc/xrdp/sesman.ini "$dir/sesman.ini"
ini_set "$dir/xrdp.ini" Globals port "tcp://127.0.0.1:$port"  # a bare number binds every interface
ini_set "$dir/xrdp.ini" Globals security_layer "$layer"
ini_set "$dir/xrdp.ini" Globals crypt_level "$crypt"
ini_set "$dir/xrdp.ini" Globals certificate "$run/cert.pem"
ini_set "$dir/xrdp.ini" Globals key_file "$run/key.pem"
ini_set "$dir/xrdp.ini" Logging LogFile "$dir/xrdp.log"
ini_set "$dir/xrdp.ini" Logging EnableSyslog false
ini_set "$dir/sesman.ini" Globals ListenAddress 127.0.0.1
ini_set "$dir/sesman.ini" Globals ListenPort "$sesman_port"
ini_set "$dir/sesman.ini" Logging LogFile "$dir/sesman.log"
ini_set "$dir/sesman.ini" Logging EnableSyslog false
ini_set "$dir/sesman.ini" ChansrvLogging EnableSyslog false

peers_spawn "$run" "$name-sesman" xrdp-sesman -n -c "$dir/sesman.ini"
peers_spawn "$run" "$name" xrdp -n -c "$dir/xrdp.ini"
peers_wait_port "$port" 20 "$(cat "$run/$name.pid")" || {
  cat "$run/$name.log" "$dir/xrdp.log" >&2 2>/dev/null; peers_die "$name did not open port $port"; }
