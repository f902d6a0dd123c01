#!/usr/bin/env bash
# Starts xrdp and its session manager on 127.0.0.1:<port> from private copies of their ini files
# (nothing under /etc is changed) with a certificate made in the run dir.
#   start-xrdp.sh <run dir> <name> <port> [negotiate|rdp|tls] [none|low|medium|high|fips]
# The session manager listens on 127.0.0.1:<port + 10000>. Logs and pids go to the run dir;
# stop.sh <run dir> ends everything, session processes too. Returns once the port accepts connections.
# QEL_XRDP_MAX_BPP sets max_bpp (8, 15, 16, 24 or 32; default 32), QEL_XRDP_BITMAP_CACHE
# bitmap_cache (true or false; default true: cached bitmaps and orders). QEL_XRDP_USER makes a full
# session possible: the local user is created when missing (password QEL_XRDP_PASSWORD, default
# Passw0rd!) with a ~/startwm.sh that shows QEL_PATTERN (an xwd file, when given) and a clock
# (QEL_CLOCK_SIZE pixels square in the bottom-right corner, default 120); its
# sessions start at a display of their own from 100 up, written to <run dir>/<name>/display-offset.
# QEL_XRDP_INPUT_LOG=1 adds a window that logs the session's key and pointer events (xev) to the
# user's ~/input.log.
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
max_bpp=${QEL_XRDP_MAX_BPP:-32}
case $max_bpp in 8|15|16|24|32) ;; *) peers_die "unknown max_bpp $max_bpp" ;; esac
bitmap_cache=${QEL_XRDP_BITMAP_CACHE:-true}
case $bitmap_cache in true|false) ;; *) peers_die "bitmap_cache is true or false" ;; esac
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
ini_set "$dir/xrdp.ini" Globals max_bpp "$max_bpp"
ini_set "$dir/xrdp.ini" Globals bitmap_cache "$bitmap_cache"
ini_set "$dir/xrdp.ini" Logging LogFile "$dir/xrdp.log"
ini_set "$dir/xrdp.ini" Logging EnableSyslog false
ini_set "$dir/sesman.ini" Globals ListenAddress 127.0.0.1
ini_set "$dir/sesman.ini" Globals ListenPort "$sesman_port"
ini_set "$dir/sesman.ini" Logging LogFile "$dir/sesman.log"
ini_set "$dir/sesman.ini" Logging EnableSyslog false
ini_set "$dir/sesman.ini" ChansrvLogging EnableSyslog false

if [ -n "${QEL_XRDP_USER:-}" ]; then
  user=$QEL_XRDP_USER
  [[ $user =~ ^[a-z][a-z0-9_-]*$ ]] || peers_die "bad user name $user"
  id "$user" >/dev/null 2>&1 || useradd -m -s /bin/bash "$user" || peers_die "could not create $user"
  echo "$user:${QEL_XRDP_PASSWORD:-Passw0rd!}" | chpasswd || peers_die "could not set the password of $user"
  home=$(getent passwd "$user" | cut -d: -f6)
  {
    echo '#!/bin/sh'
    if [ -n "${QEL_PATTERN:-}" ]; then
      install -m 644 "$QEL_PATTERN" "$home/pattern.xwd"
      echo 'xwud -in "$HOME/pattern.xwd" -geometry +0+0 -noclick &'
      # A large picture takes xwud a while: the clock is mapped after it, so that it stays on top.
      echo 'i=0; while [ $i -lt 100 ] && ! xwininfo -root -children 2>/dev/null | grep -q xwud; do sleep 0.1; i=$((i + 1)); done'
    fi
    if [ -n "${QEL_XRDP_INPUT_LOG:-}" ]; then
      # A window over the whole desktop logs the keys and pointer positions the session receives
      # (line-buffered, so the log is current while the session runs).
      echo 'stdbuf -oL xev -geometry 2000x2000+0+0 -event keyboard -event mouse >"$HOME/input.log" 2>&1 &'
    fi
    clock=${QEL_CLOCK_SIZE:-120}
    [[ $clock =~ ^[0-9]+$ ]] || peers_die "QEL_CLOCK_SIZE is a number of pixels"
    echo "exec xclock -update 1 -geometry ${clock}x${clock}-0-0"
  } >"$home/startwm.sh"
  chmod 755 "$home/startwm.sh"
  chown "$user:" "$home/startwm.sh"
  # Each run dir gets its own range of session displays so parallel runs never meet.
  offset=$((100 + (port % 3000) * 10))
  ini_set "$dir/sesman.ini" Sessions X11DisplayOffset "$offset"
  ini_set "$dir/sesman.ini" Security AllowRootLogin false
  echo "$offset" >"$dir/display-offset"
fi

peers_spawn "$run" "$name-sesman" xrdp-sesman -n -c "$dir/sesman.ini"
# xrdp finds its session manager through the port in /etc/xrdp/sesman.ini, whatever its own ini
# says: it runs in a mount namespace of its own where the private copy stands in for that file.
peers_spawn "$run" "$name" unshare -m sh -c 'mount --bind "$1" /etc/xrdp/sesman.ini && exec xrdp -n -c "$2"' \
  sh "$dir/sesman.ini" "$dir/xrdp.ini"
peers_wait_port "$port" 20 "$(cat "$run/$name.pid")" || {
  cat "$run/$name.log" "$dir/xrdp.log" >&2 2>/dev/null; peers_die "$name did not open port $port"; }
