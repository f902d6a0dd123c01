# Sourced by icount.sh and cpusweep.sh: the target's release build with the counting plugin, and one
# counted run of a program of it under qemu-mipsel.
#   QEL_BUILD_DIR   where the build goes (default build/); the programs land in icount-mipsel/
#   QEL_QCOUNT_DIR  the plugin's source folder (default tools/qcount)
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QEL_BUILD_DIR:-$root/build}
qcount_dir=${QEL_QCOUNT_DIR:-$root/tools/qcount}
sysroot=${QEL_MIPSEL_SYSROOT:-/opt/qelrdp/mipsel-sysroot}
jobs=${QEL_JOBS:-$(nproc)}
dir=$build/icount-mipsel

# qcount_build NAME TARGET...: configures and builds the targets (logs at $dir.NAME-build.log) and the plugin.
qcount_build() {
  local name=$1; shift
  if [ ! -f "$qcount_dir/qcount.c" ]; then
    echo "$name: no counting plugin at $qcount_dir (set QEL_QCOUNT_DIR)"; exit 2
  fi
  local launcher=()
  command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  mkdir -p "$dir"
  # The target's own build: Release is -O3 -DNDEBUG, the compiler's default mipsel ISA (no DSP, no MSA).
  cmake -S "$root" -B "$dir" -G Ninja "${launcher[@]}" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mipsel.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DQEL_TESTS=OFF -DQEL_ICOUNT=ON >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; exit 2; }
  cmake --build "$dir" -j "$jobs" -- "$@" >"$dir.$name-build.log" 2>&1 || { tail -n 40 "$dir.$name-build.log"; exit 2; }
  gcc -shared -fPIC -O2 -fvisibility=hidden -o "$dir/qcount.so" "$qcount_dir/qcount.c"
}

# qcount_run PROGRAM ROWS COUNTS [ARG...]: runs the program once, its rows on ROWS and the plugin's
# counts on COUNTS; sets rc to its exit status.
qcount_run() {
  local program=$1 rows=$2 counts=$3; shift 3
  rc=0
  qemu-mipsel -L /usr/mipsel-linux-gnu -E "LD_LIBRARY_PATH=$sysroot/usr/lib/mipsel-linux-gnu" \
    -plugin "$dir/qcount.so" -d plugin "$dir/$program" "$@" >"$rows" 2>"$counts" || rc=$?
}
