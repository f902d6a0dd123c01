#!/usr/bin/env bash
# The test command: sets up the machine, builds every configuration and runs every test.
#   asan     unit tests under AddressSanitizer + UndefinedBehaviorSanitizer (clang; the same build holds the fuzz targets)
#   tsan     threaded tests under ThreadSanitizer (clang), the JVM tests among them (tests/jni/tsan)
#   mipsel   unit tests cross-built for 32-bit MIPS LE, run through qemu-mipsel; the JVM tests in the mipsel JVM; the instruction-count report;
#            the shape search (each drawing path within twice a desktop fill's instructions per budget unit, a check each),
#            the answers (each within 100 bytes sent per byte received, a check each)
#   release  optimised build: the shared library, the JVM tests and the Java application's e2e cases (-Xcheck:jni), export check, benchmarks built
#   fuzz     every libFuzzer target for a few seconds over its seed corpus, from the asan build
#   e2e      only the end-to-end tests of the release build (the release stage runs them too)
# QEL_STAGES picks a subset ("asan mipsel"), QEL_FUZZ_SECONDS the time per fuzz target, QEL_FUZZ_TIMEOUT the
# time per input.
set -euo pipefail
start=$(date +%s)
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
stages=${QEL_STAGES:-"asan tsan mipsel release fuzz"}
fuzz_seconds=${QEL_FUZZ_SECONDS:-5}
# A phone's memory, not a server's: no single allocation above the engine's own largest buffer (an
# image of 64 MiB, the cap every decoded size is held to), and the whole target within 512 MiB
# (a phone's RAM; AddressSanitizer's shadow and quarantine take a part of it). A size the input
# merely claims then ends the run as a finding, with the allocation's stack.
fuzz_memory_args=${QEL_FUZZ_MEMORY:-"-malloc_limit_mb=64 -rss_limit_mb=512"}
# Time per input: the slowest seed of any target takes well under a second in this Debug ASan build,
# and the targets run side by side on CI's two cores, so an input that needs more than 5 s is doing
# work out of proportion to its bytes (a product of counts, a loop on a claimed size): a finding.
fuzz_timeout=${QEL_FUZZ_TIMEOUT:-5}
build=${QEL_BUILD_DIR:-$root/build}
jobs=${QEL_JOBS:-$(nproc)}

bash "$root/scripts/setup.sh"

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

total_passed=0
total_failed=0
total_skipped=0
failed_stages=()
# The current stage's counts and its skipped cases with their reasons, shown when it ends.
stage_pass=0
stage_fail=0
stage_skip=0
stage_skip_lines=()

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

count() {  # passed failed skipped [skip lines...]
  stage_pass=$((stage_pass + $1))
  stage_fail=$((stage_fail + $2))
  stage_skip=$((stage_skip + $3))
  shift 3
  stage_skip_lines+=("$@")
}

# Why each named test did not run, from ctest's full log: its "skipped: ..." line, else its last
# line of output.
skip_reasons() {  # LastTest.log names...
  local log=$1 name; shift
  for name in "$@"; do
    awk -v want="$name" '
      /^[0-9]+\/[0-9]+ Testing: / { cur = substr($0, index($0, "Testing: ") + 9); out = 0; next }
      cur != want { next }
      /^Output:$/ { out = 1; getline; next }
      /^<end of output>$/ { out = 0; next }
      out && /^skipped: / && !reason { reason = substr($0, 10) }
      out && NF { last = $0 }
      END { print want ": " (reason != "" ? reason : last != "" ? last : "no reason given") }' "$log"
  done
}

# GoogleTest cases skipped inside executables that passed: not in the counts (ctest counts
# executables), listed so nothing skipped goes unseen.
inner_skips() {  # LastTest.log
  awk '
    /^[0-9]+\/[0-9]+ Testing: / { cur = substr($0, index($0, "Testing: ") + 9); out = 0; next }
    /^Output:$/ { out = 1; next }
    /^<end of output>$/ { out = 0; next }
    out && /: Skipped$/ { getline why; next }
    out && /^\[  SKIPPED \] [^ ]+ \([0-9]+ ms\)$/ { print "(in " cur ") " $4 ": " why; why = "" }' "$1"
}

run_ctest() {  # stage, dir, ctest args...
  local stage=$1 dir=$2; shift 2
  local log="$build/$dir/ctest.log" rc test_jobs=$jobs
  # the end-to-end cases mostly wait on servers and sessions (the soak alone for minutes): on a small
  # machine four at a time still leave the processors to the rest
  case $stage in release|e2e) [ "$test_jobs" -ge 4 ] || test_jobs=4 ;; esac
  set +e
  # Everything the tests start carries the run's tag, by which the release stage finds what outlived them.
  (cd "$build/$dir" && QEL_RUN_TAG=$run_tag ctest --output-on-failure --timeout 900 -j "$test_jobs" "$@") 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  set -e
  local line n_fail n_total skipped=() disabled=() lines=()
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1 || true)
  # "out of N" counts skipped tests (SKIP_RETURN_CODE) among the passed, disabled ones not at all.
  mapfile -t skipped < <(sed -nE 's/^[[:space:]]*[0-9]+ - (.*) \(Skipped\)$/\1/p' "$log")
  mapfile -t disabled < <(sed -nE 's/^[[:space:]]*[0-9]+ - (.*) \(Disabled\)$/\1/p' "$log")
  if [ ${#skipped[@]} -gt 0 ]; then mapfile -t lines < <(skip_reasons "$build/$dir/Testing/Temporary/LastTest.log" "${skipped[@]}"); fi
  for n in "${disabled[@]}"; do lines+=("$n: disabled"); done
  if [ -n "$line" ]; then
    n_fail=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
    n_total=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
    count $((n_total - n_fail - ${#skipped[@]})) "$n_fail" $((${#skipped[@]} + ${#disabled[@]})) "${lines[@]}"
  fi
  mapfile -t lines < <(inner_skips "$build/$dir/Testing/Temporary/LastTest.log" 2>/dev/null)
  [ ${#lines[@]} -eq 0 ] || stage_inner_skips+=("${lines[@]}")
  if [ "$rc" -ne 0 ]; then failed_stages+=("$stage"); [ -n "$line" ] || stage_fail=$((stage_fail + 1)); fi
}

# Processes that carry the run's tag in their environment: what the tests started and left running.
tagged_processes() {
  local f pid
  for f in $(grep -lazxF -- "QEL_RUN_TAG=$run_tag" /proc/[0-9]*/environ 2>/dev/null); do
    pid=${f#/proc/}
    pid=${pid%/environ}
    echo "$pid $(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline")"
  done
}

# After the stage's tests every server they started must be gone: what is left is named, ended by
# its pid, and fails the stage.
check_nothing_left() {  # stage
  local left pids
  left=$(tagged_processes)
  [ -n "$left" ] || return 0
  echo "$1: left running after its tests:"
  sed 's/^/  /' <<<"$left"
  pids=$(cut -d' ' -f1 <<<"$left")
  kill -TERM $pids 2>/dev/null || true
  sleep 2
  kill -KILL $pids 2>/dev/null || true
  stage_failed "$1"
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
  "$bin" -max_total_time="$fuzz_seconds" -timeout="$fuzz_timeout" $fuzz_memory_args -print_final_stats=0 \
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

stage_failed() { failed_stages+=("$1"); stage_fail=$((stage_fail + 1)); }

# The shape search on the target (scripts/cpusweep.sh shapes): every drawing path's worst mipsel
# instructions per unit of the drawing budget over every shape and operation a server picks. Each
# path is a check: within twice a desktop fill's passes, above it (or not measured) fails the stage.
shape_search() {  # stage
  local log="$build/shape-search.log" rc=0 passed failed
  QEL_BUILD_DIR="$build" QEL_JOBS="$jobs" bash "$root/scripts/cpusweep.sh" shapes >"$log" 2>&1 || rc=$?
  sed -n '/^shape search:/,$p' "$log" | cut -c1-160
  # the table's lines: from its title to the script's closing words (or the end)
  passed=$(awk '/^shape search:/ { on = 1; next } /^(cpusweep:|QC |QY )/ { on = 0 }
                on && $1 != "path" && $2 ~ /^[0-9.]+$/ && !/ over 2x| FAIL/ { n++ } END { print n + 0 }' "$log")
  failed=$(awk '/^shape search:/ { on = 1; next } /^(cpusweep:|QC |QY )/ { on = 0 }
                on && $1 != "path" && / over 2x| FAIL/ { n++ } END { print n + 0 }' "$log")
  # A search that did not run or print its table is one failure, with the log's end.
  if [ "$rc" -ne 0 ] && [ "$failed" -eq 0 ]; then
    tail -n 20 "$log"
    failed=1
  fi
  echo "shape search: $passed paths within twice a desktop fill, $failed over it or failed"
  count "$passed" "$failed" 0
  [ "$failed" -eq 0 ] || failed_stages+=("$1")
}
# The answers on the target (scripts/cpusweep.sh answers): what the server's bytes make the client send
# (frame acknowledgements, auto-detect answers, the capability exchange). Each row is a check: refused,
# or above 100 bytes sent per byte received, fails the stage. A few seconds beside the shape search's build.
answer_search() {  # stage
  local log="$build/answers.log" rc=0 passed failed
  QEL_BUILD_DIR="$build" QEL_JOBS="$jobs" bash "$root/scripts/cpusweep.sh" answers >"$log" 2>&1 || rc=$?
  cut -c1-160 "$log"
  # a row's verdict is its check column, and the line under it when it sent too much
  read -r passed failed < <(awk '
    $1 ~ /^answers-/ { if (name != "") verdict[name] = bad; name = $1; bad = $NF != "ok"; next }
    / over 100$/ { bad = 1 }
    END { if (name != "") verdict[name] = bad
          for (r in verdict) if (verdict[r]) f++; else p++
          print p + 0, f + 0 }' "$log")
  if [ "$rc" -ne 0 ] && [ "$failed" -eq 0 ]; then
    tail -n 20 "$log"
    failed=1
  fi
  echo "answers: $passed rows within 100 bytes sent per byte received, $failed over it or failed"
  count "$passed" "$failed" 0
  [ "$failed" -eq 0 ] || failed_stages+=("$1")
}
run_tag="qel-$$-$(date +%s%N)"

mkdir -p "$build"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

for stage in $stages; do
  echo "==== $stage"
  stage_start=$(date +%s)
  stage_pass=0 stage_fail=0 stage_skip=0 stage_skip_lines=() stage_inner_skips=()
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
      QEL_BUILD_DIR="$build" QEL_JOBS="$jobs" bash "$root/scripts/icount.sh" || echo "icount: no report (see above)"
      shape_search mipsel
      answer_search mipsel ;;
    release)
      # the loopback RDP servers of the peer probe
      bash "$root/scripts/peers/install.sh" || stage_failed release
      { configure release "${release_args[@]}" && compile release; } \
        && run_ctest release release || stage_failed release
      check_nothing_left release ;;
    fuzz)
      if build_asan; then
        # the targets run side by side, one per job slot
        export root fuzz_seconds fuzz_timeout fuzz_memory_args
        rm -f "$build"/asan/*_fuzz.verdict
        targets=("$build"/asan/*_fuzz)
        [ -x "${targets[0]}" ] || { echo "fuzz: no targets in $build/asan"; targets=(); stage_failed fuzz; }
        [ ${#targets[@]} -eq 0 ] || printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_fuzzer "$1"' _ {} || true
        # one verdict per target: a target that left none failed too
        clean=0 failed=0
        for bin in "${targets[@]}"; do
          if [ -f "$bin.verdict" ]; then
            cat "$bin.verdict"
            if grep -q ': clean for ' "$bin.verdict"; then clean=$((clean + 1)); else failed=$((failed + 1)); fi
          else
            echo "fuzz $(basename "$bin"): FAILED (no verdict)"
            failed=$((failed + 1))
          fi
        done
        count "$clean" "$failed" 0
        [ "$failed" -eq 0 ] || failed_stages+=(fuzz)
      else
        stage_failed fuzz
      fi ;;
    e2e)
      bash "$root/scripts/peers/install.sh" || stage_failed e2e
      { configure release "${release_args[@]}" \
          && compile release qelrdp-connect qelrdp-pattern qelrdp-compare qelrdp qel_jni_classes qeljnitest; } \
        && run_ctest e2e release -L e2e || stage_failed e2e
      check_nothing_left e2e ;;
    *) echo "unknown stage $stage"; exit 2 ;;
  esac
  # per-stage times show where a slower machine spends its CI budget
  echo "==== $stage took $(( $(date +%s) - stage_start ))s: $stage_pass passed, $stage_fail failed, $stage_skip skipped"
  for line in "${stage_skip_lines[@]}"; do echo "  skipped: $line"; done
  if [ ${#stage_inner_skips[@]} -gt 0 ]; then
    echo "  and inside tests that passed, ${#stage_inner_skips[@]} skipped cases (not in the counts):"
    for line in "${stage_inner_skips[@]}"; do echo "    $line"; done
  fi
  total_passed=$((total_passed + stage_pass))
  total_failed=$((total_failed + stage_fail))
  total_skipped=$((total_skipped + stage_skip))
done

echo "==== finished in $(( $(date +%s) - start ))s; failed stages: ${failed_stages[*]:-none}"
echo "total: $total_passed passed, $total_failed failed, $total_skipped skipped"
[ "$total_failed" -eq 0 ] && [ ${#failed_stages[@]} -eq 0 ]
