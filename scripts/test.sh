#!/usr/bin/env bash
# The test command: sets up the machine, builds every configuration and runs every test.
#   asan     unit tests under AddressSanitizer + UndefinedBehaviorSanitizer (clang; the same build holds the fuzz targets)
#   tsan     threaded tests under ThreadSanitizer (gcc)
#   mipsel   unit tests cross-built for 32-bit MIPS LE, run through qemu-mipsel; the JVM tests in the mipsel JVM; the instruction-count report
#   release  optimised build: the shared library, the JVM tests and the Java application's e2e cases (-Xcheck:jni), export check, benchmarks built
#   fuzz     every libFuzzer target for a few seconds over its seed corpus, from the asan build
#   e2e      only the end-to-end tests of the release build (the release stage runs them too)
# QEL_STAGES picks a subset ("asan mipsel"), QEL_FUZZ_SECONDS the time per fuzz target.
set -euo pipefail
start=$(date +%s)
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
stages=${QEL_STAGES:-"asan tsan mipsel release fuzz"}
fuzz_seconds=${QEL_FUZZ_SECONDS:-5}
build=${QEL_BUILD_DIR:-$root/build}
jobs=${QEL_JOBS:-$(nproc)}

bash "$root/scripts/setup.sh"

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

total_passed=0
total_failed=0
failed_stages=()

configure() {  # dir, cmake args...
  local dir=$1 data; shift
  cmake -S "$root" -B "$build/$dir" -G Ninja "${launcher[@]}" "$@" >"$build/$dir.configure.log" 2>&1 || {
    cat "$build/$dir.configure.log"; return 1; }
  # the tests' data comes with the tree: a clone with nothing beside it must test the same
  data=$(sed -n 's/^QEL_SHARED_DATA_DIR:PATH=//p' "$build/$dir/CMakeCache.txt")
  case $(realpath -m "$data")/ in
    "$(realpath "$root")"/*) ;;
    *) echo "configure $dir: QEL_SHARED_DATA_DIR=$data lies outside $root"; return 1 ;;
  esac
}

compile() {  # dir, targets...
  local dir=$1; shift
  # no load limit: the machine's load average counts other work and would starve the build; QEL_JOBS sets its width
  cmake --build "$build/$dir" -j "$jobs" -- "$@"
}

run_ctest() {  # stage, dir, ctest args...
  local stage=$1 dir=$2; shift 2
  local log="$build/$dir/ctest.log" rc
  set +e
  (cd "$build/$dir" && ctest --output-on-failure --timeout 900 -j "$jobs" "$@") 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  set -e
  local line n_fail n_total
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1 || true)
  if [ -n "$line" ]; then
    n_fail=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
    n_total=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
    total_passed=$((total_passed + n_total - n_fail))
    total_failed=$((total_failed + n_fail))
  fi
  if [ "$rc" -ne 0 ]; then failed_stages+=("$stage"); [ -n "$line" ] || total_failed=$((total_failed + 1)); fi
}

# The optimised build: the library, tools and benchmarks at -O3, the unit tests at -O1 (they build
# much faster, and the library they exercise is the optimised one).
release_args=(-DCMAKE_BUILD_TYPE=Release -DQEL_BENCH=ON -DQEL_TOOLS=ON -DQEL_E2E_SOAK=ON -DQEL_TEST_COMPILE_OPTIONS=-O1)

# One clang build serves the asan and fuzz stages: unit tests and fuzz targets share its objects.
build_asan() {
  [ -n "${asan_built:-}" ] && return "$asan_built"
  asan_built=0
  { configure asan -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQEL_SANITIZE=address -DQEL_FUZZ=ON \
      -DCMAKE_BUILD_TYPE=Debug -DQEL_TOOLS=ON && compile asan; } || asan_built=1
  return "$asan_built"
}

run_fuzzer() {  # binary; writes its verdict (and a failure's log tail) to <binary>.verdict
  local bin=$1 name work seeds rc=0
  name=$(basename "$bin")
  work=$(mktemp -d)
  seeds="$root/fuzz/corpus/${name%_fuzz}"
  [ -d "$seeds" ] || seeds=""
  "$bin" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
    "$work" $seeds >"$bin.log" 2>&1 || rc=$?
  rm -rf "$work"
  if [ "$rc" -eq 0 ]; then
    echo "fuzz $name: clean for ${fuzz_seconds}s" >"$bin.verdict"
  else
    { tail -n 40 "$bin.log"; echo "fuzz $name: FAILED"; } >"$bin.verdict"
  fi
  return "$rc"
}
export -f run_fuzzer

stage_failed() { failed_stages+=("$1"); total_failed=$((total_failed + 1)); }

mkdir -p "$build"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

for stage in $stages; do
  echo "==== $stage"
  stage_start=$(date +%s)
  case $stage in
    asan)
      build_asan && run_ctest asan asan || stage_failed asan ;;
    tsan)
      # line tables are all a race report needs; full debug info doubles the build
      { configure tsan -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQEL_SANITIZE=thread \
          -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
          -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" && compile tsan; } \
        && run_ctest tsan tsan -L threaded || stage_failed tsan ;;
    mipsel)
      # -O1 without debug info: the cross build is CI's longest, and what it proves (alignment, byte
      # order, 32-bit sizes) does not depend on the optimisation level
      { configure mipsel -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mipsel.cmake" -DCMAKE_BUILD_TYPE=Release \
          -DCMAKE_C_FLAGS_RELEASE="-O1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" \
          && compile mipsel; } && run_ctest mipsel mipsel || stage_failed mipsel
      # instructions per pixel on the target: a report, it fails no stage
      QEL_BUILD_DIR="$build" QEL_JOBS="$jobs" bash "$root/scripts/icount.sh" || echo "icount: no report (see above)" ;;
    release)
      # the loopback RDP servers of the peer probe
      bash "$root/scripts/peers/install.sh" || stage_failed release
      { configure release "${release_args[@]}" && compile release; } \
        && run_ctest release release || stage_failed release ;;
    fuzz)
      if build_asan; then
        # the targets run side by side, one per job slot
        export root fuzz_seconds
        rm -f "$build"/asan/*_fuzz.verdict
        printf '%s\n' "$build"/asan/*_fuzz | xargs -P "$jobs" -I{} bash -c 'run_fuzzer "$1"' _ {} || true
        cat "$build"/asan/*_fuzz.verdict
        n=$(cat "$build"/asan/*_fuzz.verdict | grep -c ': clean for ' || true)
        total_passed=$((total_passed + n))
        n=$(cat "$build"/asan/*_fuzz.verdict | grep -c ': FAILED$' || true)
        if [ "$n" -gt 0 ]; then failed_stages+=(fuzz); total_failed=$((total_failed + n)); fi
      else
        stage_failed fuzz
      fi ;;
    e2e)
      bash "$root/scripts/peers/install.sh" || stage_failed e2e
      { configure release "${release_args[@]}" \
          && compile release qelrdp-connect qelrdp-pattern qelrdp-compare qelrdp qel_jni_classes; } \
        && run_ctest e2e release -L e2e || stage_failed e2e ;;
    *) echo "unknown stage $stage"; exit 2 ;;
  esac
  # per-stage times show where a slower machine spends its CI budget
  echo "==== $stage took $(( $(date +%s) - stage_start ))s"
done

echo "==== finished in $(( $(date +%s) - start ))s; failed stages: ${failed_stages[*]:-none}"
echo "total: $total_passed passed, $total_failed failed"
[ "$total_failed" -eq 0 ] && [ ${#failed_stages[@]} -eq 0 ]
