#!/usr/bin/env bash
# The main job. On a fresh Debian 12 machine: installs what building and the loopback RDP servers
# need, builds the library and the host driver, starts the shadow RDP server on a virtual display
# showing the test pattern, connects to it with the driver, writes the desktop as a PNG, prints the
# driver's JSON line and where the pictures are, and stops the server.
#   QEL_BUILD_DIR  build tree (default build/), QEL_RUN_OUT  pictures (default <build>/run)
#   QEL_RUN_CODECS none|rfx (default none), QEL_RUN_STAY seconds in the session (default 3)
# Exit status: the driver's (0 for a session that went active and ended cleanly).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QEL_BUILD_DIR:-$root/build}
out=${QEL_RUN_OUT:-$build/run}
peers=$root/scripts/peers

bash "$root/scripts/setup.sh"
bash "$peers/install.sh"
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$root" -B "$build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQEL_TOOLS=ON "${launcher[@]}" >/dev/null
cmake --build "$build/release" -j "$(nproc)" --target qelrdp qelrdp-connect qelrdp-pattern qelrdp-compare
tools=$build/release/tools

. "$peers/lib.sh"
mkdir -p "$out"
run=$(mktemp -d /tmp/qel-run.XXXXXX)
stop() { bash "$peers/stop.sh" "$run"; rm -rf "$run"; }
trap stop EXIT
trap 'exit 1' INT TERM

port=""
for candidate in $(seq 33890 33990); do
  peers_port_free "$candidate" && { port=$candidate; break; }
done
[ -n "$port" ] || peers_die "no free port"

"$tools/qelrdp-pattern" 1024 768 "$run/pattern.xwd" "$out/pattern.png"
QEL_PATTERN=$run/pattern.xwd bash "$peers/start-shadow.sh" "$run" shadow "$port" default
echo "run: shadow RDP server on 127.0.0.1:$port, display :$(cat "$run/xvfb.display") showing the test pattern"

# The shadow server started with -auth takes any credentials.
set +e
QEL_PASSWORD=${QEL_PASSWORD:-unused} "$tools/qelrdp-connect" --host 127.0.0.1 --port "$port" --security tls \
  --accept-certificate --codecs "${QEL_RUN_CODECS:-none}" --stay "${QEL_RUN_STAY:-3}" --png "$out/desktop.png"
status=$?
set -e
xwd -root -display ":$(cat "$run/xvfb.display")" -out "$run/framebuffer.xwd"
"$tools/qelrdp-compare" --to-png "$run/framebuffer.xwd" "$out/framebuffer.png"
echo "run: desktop as the client drew it: $out/desktop.png"
echo "run: the server's own framebuffer: $out/framebuffer.png (the pattern alone: $out/pattern.png)"
echo "run: client against server, clock left out: $("$tools/qelrdp-compare" "$out/desktop.png" "$out/framebuffer.png" \
  --ignore 904,648,120,120 || true)"
exit "$status"
