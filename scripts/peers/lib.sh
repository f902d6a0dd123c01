# Helpers shared by the peer scripts (sourced). Every process a script starts is recorded as
# <run>/<name>.pid so stop.sh can end it by pid; nothing is ever killed by name.

peers_die() { echo "peers: $*" >&2; exit 1; }

# Waits until the server started as pid listens on port, at most about seconds; false on time-out,
# when pid ends, or at once when the port's listener is another process (a server of another run
# took the port between the check and the start: connecting would reach that one instead).
peers_wait_port() {  # port seconds [pid]
  local port=$1 seconds=$2 pid=${3:-} i owners
  for ((i = 0; i < seconds * 10; i++)); do
    if [ -z "$pid" ]; then
      if (exec 3<>"/dev/tcp/${QEL_WAIT_HOST:-127.0.0.1}/$port") 2>/dev/null; then return 0; fi
    else
      owners=$(peers_listeners "$port")
      if [ -n "$owners" ]; then
        peers_owned "$pid" $owners && return 0
        echo "peers: port $port is held by pid $owners, not by $pid" >&2
        return 1
      fi
      kill -0 "$pid" 2>/dev/null || return 1
    fi
    sleep 0.1
  done
  return 1
}

# The pids that hold a listening TCP socket on port (any address).
peers_listeners() {  # port
  ss -Hltnp "sport = :$1" 2>/dev/null | grep -o 'pid=[0-9]*' | cut -d= -f2 | sort -u | tr '\n' ' '
}

# True when one of the pids is root or one of its descendants.
peers_owned() {  # root pids...
  local root=$1 p family; shift
  family=" $root $(peers_descendants "$root" | tr '\n' ' ') "
  for p in "$@"; do [[ $family == *" $p "* ]] && return 0; done
  return 1
}

# True when nothing listens on 127.0.0.1:port.
peers_port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# Starts a command in the background with its output in <run>/<name>.log and records its pid.
# It and whatever it starts with its environment carry the run dir (QEL_PEER_RUN), by which
# stop.sh finds them even once they no longer descend from a recorded pid.
peers_spawn() {  # run name command...
  local run=$1 name=$2; shift 2
  QEL_PEER_RUN=$run "$@" >"$run/$name.log" 2>&1 </dev/null &
  echo $! >"$run/$name.pid"
}

# The processes whose environment carries the run dir.
peers_tagged() {  # run
  local f
  for f in $(grep -lazxF -- "QEL_PEER_RUN=$1" /proc/[0-9]*/environ 2>/dev/null); do
    f=${f#/proc/}
    echo "${f%/environ}"
  done
}

# True while pid is a live process (a zombie waiting for its parent is not).
peers_alive() {  # pid
  local state
  state=$(sed -E 's/.*\) ([A-Za-z]) .*/\1/' "/proc/$1/stat" 2>/dev/null) && [ -n "$state" ] && [ "$state" != Z ]
}

# All descendants of a pid from one snapshot of the process table (no process names involved).
peers_descendants() {  # pid
  ps -e -o pid= -o ppid= | awk -v root="$1" '
    { children[$2] = children[$2] " " $1 }
    END {
      queue[0] = root; n = 1
      for (i = 0; i < n && i < 10000; i++) {
        m = split(children[queue[i]], kids, " ")
        for (j = 1; j <= m; j++) { queue[n++] = kids[j]; print kids[j] }
      }
    }'
}
