#!/usr/bin/env bash
# A timed run, not a test: the Java application (through the JNI natives, under -Xcheck:jni) and
# the host driver, one after the other, each in a RemoteFX session of the same length with the
# same shadow server, whose display shows a continuously moving picture (ico). Prints frames drawn
# per second and Mpixel/s (frames x the desktop's pixels: both clients present the whole desktop
# on each Flush, the Java one by copying the Bitmap under the drawing lock) and the ratio; exits 1
# when the Java side reaches less than 90 % of the driver's frames per second.
#   throughput.sh [build dir (build/release)] [seconds (10)]
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$root/build/release}
seconds=${2:-10}
peers=$root/scripts/peers
. "$peers/lib.sh"
driver=$build/tools/qelrdp-connect
java=$build/tests/jni/qel-java-client
[ -x "$driver" ] && [ -x "$java" ] || { echo "build $build first (tools and Java classes)"; exit 2; }

run=$(mktemp -d /tmp/qel-throughput.XXXXXX)
trap 'bash "$peers/stop.sh" "$run"; rm -rf "$run"' EXIT
port=
for ((p = 47400; p < 47500; p++)); do peers_port_free "$p" && { port=$p; break; }; done
[ -n "$port" ] || { echo "no free port"; exit 2; }
bash "$peers/start-shadow.sh" "$run" shadow "$port" default >/dev/null || exit 2
DISPLAY=":$(cat "$run/xvfb.display")" peers_spawn "$run" ico ico -faces -noedges -geometry 1024x768+0+0 -sleep 0
sleep 1

field() { grep -o "\"$1\":[^,}]*" <<<"$2" | head -n 1 | cut -d: -f2 | tr -d '"'; }
measure() {  # name command... -> prints "name fps mpix cpu"
  local name=$1; shift
  local json
  json=$(QEL_PASSWORD=x "$@" --port "$port" --security tls --codecs rfx --connection-type lan --stay "$seconds" \
    2>/dev/null | tail -n 1)
  local frames cpu
  frames=$(field updates_drawn "$json")
  cpu=$(field cpu_seconds "$json")
  # the Java side's CPU while in the session, without the VM's start-up
  [ -n "$(field cpu_seconds_stay "$json")" ] && cpu="$cpu/$(field cpu_seconds_stay "$json")"
  [ -n "$frames" ] || { echo "$name: no report: $json" >&2; exit 1; }
  awk -v n="$name" -v f="$frames" -v s="$seconds" -v c="$cpu" \
    'BEGIN { printf "%s %.2f %.2f %s\n", n, f / s, f / s * 1024 * 768 / 1e6, c }'
}
d=$(measure driver "$driver" --accept-certificate)
j=$(measure java "$java")
echo "client      frames/s  Mpixel/s  cpu_s (whole run/in session)"
printf '%-10s %9s %9s %10s\n' $d
printf '%-10s %9s %9s %10s\n' $j
awk -v d="$d" -v j="$j" 'BEGIN {
  split(d, a, " "); split(j, b, " ")
  ratio = a[2] > 0 ? b[2] / a[2] : 0
  printf "java / driver frames per second: %.3f\n", ratio
  exit ratio >= 0.9 ? 0 : 1 }'
