#!/usr/bin/env bash
# The main job. Until the end-to-end driver exists it sets up the machine and builds the library.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QEL_BUILD_DIR:-$root/build}
bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQEL_TOOLS=ON >/dev/null
cmake --build "$build/release" -j "$(nproc)"
echo "built $build/release/libqelrdp.so"
