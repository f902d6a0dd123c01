#!/usr/bin/env bash
# The CPU sweep: the most work one received byte can cause, for every kind of message a server
# sends. Cross-builds bench/cpusweep with the target's release flags (beside bench/icount, in the
# same build folder), runs it once under qemu-mipsel with the counting plugin and prints, row by
# row, the exact mipsel instructions per received byte (and per unit of what the bytes turned into:
# decompressed bytes, pixels, tiles, glyph rectangles), per unit of the drawing budget the row's update
# charged (a unit is meant to cost about a pixel of a desktop fill), the system calls per byte, and for a family
# measured at several sizes ("name@size") how the work per byte grows from the smallest to the
# largest (1.00: linear). A report, not a test: it fails only when it cannot run, a row's input was
# refused where the engine should have taken it, or an answer is above its bound (below).
#   QEL_BUILD_DIR   where the build goes (default build/); the program lands in icount-mipsel/
#   QEL_QCOUNT_DIR  the plugin's source folder (default tools/qcount)
#   first argument  one group only: orders, text, bitmaps, rfx, pointers, bulk, shapes, chunks,
#                   clipboard, drive, sound, dynvc, seamless, printing, connection, answers; or one
#                   part of shapes: shapes-orders, shapes-text, shapes-bitmaps, shapes-rfx, shapes-codecs
# The shapes group searches every drawing path over every width and height from 1 to 64 and the
# desktop's and every raster operation and prints, in place of its rows, each path's worst
# instructions per unit of the budget; a path above twice a desktop fill's (measured in the same run,
# also by a part run alone) makes the script fail
# (scripts/test.sh runs it in the mipsel stage, a check each path). Its rows are split between
# QEL_JOBS processes.
# Rows that count what the client sends (the answers group, the channels' rows) print the bytes sent
# per byte received under the row; an answer above 100 makes the script fail.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/qcount-lib.sh"
qcount_build sweep qel_cpusweep
# The drive rows work on a folder of their own under the system's temporary directory.
case ${1:-} in
  shapes*)
    # The shape search alone is split between QEL_JOBS processes, each counting every n-th row; their
    # row numbers get the process's as a prefix, so the tables join as one run's.
    rm -f "$dir"/sweep-rows.*.txt "$dir"/sweep-counts.*.txt
    pids=()
    for ((i = 0; i < jobs; i++)); do
      ( qcount_run qel_cpusweep "$dir/sweep-rows.$i.txt" "$dir/sweep-counts.$i.txt" "$1" "$i/$jobs"; exit "$rc" ) &
      pids+=($!)
    done
    rc=0
    for pid in "${pids[@]}"; do wait "$pid" || rc=$?; done
    for ((i = 0; i < jobs; i++)); do
      awk -v p="$i." '($1 == "ROW" || $1 == "QC" || $1 == "QY") && $2 != "total" { $2 = p $2 } { print }' \
        "$dir/sweep-rows.$i.txt"
    done >"$dir/sweep-rows.txt"
    for ((i = 0; i < jobs; i++)); do
      awk -v p="$i." '($1 == "QC" || $1 == "QY") && $2 != "total" { $2 = p $2 } { print }' "$dir/sweep-counts.$i.txt"
    done >"$dir/sweep-counts.txt" ;;
  *) qcount_run qel_cpusweep "$dir/sweep-rows.txt" "$dir/sweep-counts.txt" "$@" ;;
esac

awk '
  FNR == NR {
    if ($1 == "QC" && $2 != "total") count[$2] = $3
    if ($1 == "QY") calls[$2] = $3
    next
  }
  $1 != "ROW" { next }
  # The shape search: the worst and best instructions per unit of each path, not every combination.
  $3 ~ /^shape\// {
    split($3, part, "/"); path = part[2]
    n = ($2 in count) ? count[$2] : -1
    if ($8 != "ok" || n < 0 || $7 <= 0) {
      # the first few by name, then how many
      if (++failures[path] <= 5) shapeFail[path] = shapeFail[path] " " part[3] "/" part[4]
      failed++
    }
    else {
      per = n / $7
      if (!(path in worst) || per > worst[path]) { worst[path] = per; worstAt[path] = part[3] "/" part[4] }
      if (!(path in best) || per < best[path]) best[path] = per
      if (path == "opaquerect" && part[4] == "1920x1080") fill = per
    }
    if (!(path in order)) { order[path] = ++paths; pathAt[paths] = path }
    next
  }
  {
    k = $2; name = $3; bytes = $4; second = $5; unit = $6; charged = $7
    n = (k in count) ? count[k] : -1
    per = (n >= 0 && bytes > 0) ? n / bytes : -1
    if (!header++) {
      printf "%-36s %9s %14s %12s %18s %12s %9s %7s %s\n", "row", "bytes", "instructions", "instr/byte", "per unit", "instr/budget", "calls/B", "growth", "check"
    }
    perUnit = (n >= 0 && second > 0) ? sprintf("%.2f/%s", n / second, unit) : ""
    perBudget = (n >= 0 && charged > 0) ? sprintf("%.2f", n / charged) : ""
    cpb = (k in calls && bytes > 0) ? sprintf("%.3f", calls[k] / bytes) : ""
    family = name; size = ""
    if (index(name, "@")) { family = substr(name, 1, index(name, "@") - 1) }
    growth = ""
    if (name != family && per > 0) {
      if (family in first) growth = sprintf("%.2f", per / first[family])
      else first[family] = per
    }
    printf "%-36s %9d %14s %12s %18s %12s %9s %7s %s\n", name, bytes, n < 0 ? "-" : sprintf("%.0f", n),
           per < 0 ? "-" : sprintf("%.1f", per), perUnit, perBudget, cpb, growth, $8
    if ($8 != "ok") failed++
    # What the client sent in answer: at most 100 bytes per byte received (content asked for is shown).
    if ($10 ~ /^(sent|data)=/) {
      split($10, kv, "="); ratio = bytes > 0 ? kv[2] / bytes : 0
      over = (kv[1] == "sent" && ratio > 100) ? " over 100" : ""
      if (over != "") failed++
      printf "%-36s %9s %14s %s %d bytes, %.2f per byte received%s\n", "", "", "",
             kv[1] == "sent" ? "sent" : "sent content asked for:", kv[2], ratio, over
    }
  }
  END {
    if (paths) {
      # Within twice the cost per unit of a desktop fill, or marked and failed.
      printf "\nshape search: each path'"'"'s worst instructions per budget unit (operation/shape), against a desktop fill'"'"'s %.2f\n", fill
      printf "%-28s %12s %-18s %10s %8s\n", "path", "worst", "at", "best", "x fill"
      for (i = 1; i <= paths; i++) {
        p = pathAt[i]
        if (failures[p] > 5) shapeFail[p] = shapeFail[p] sprintf(" and %d more", failures[p] - 5)
        if (!(p in worst)) { printf "%-28s FAIL%s\n", p, shapeFail[p]; continue }
        ratio = fill > 0 ? worst[p] / fill : 0
        over = fill <= 0 ? " FAIL no desktop fill measured" : ratio > 2 ? " over 2x" : ""
        if (over != "") failed++
        printf "%-28s %12.2f %-18s %10.2f %8.2f%s%s\n", p, worst[p], worstAt[p], best[p], ratio, over, (p in shapeFail) ? " FAIL" shapeFail[p] : ""
      }
    }
    if (failed) exit 1
  }' "$dir/sweep-counts.txt" "$dir/sweep-rows.txt" || { [ "$rc" -ne 0 ] || rc=1; }
if [ "$rc" -ne 0 ]; then
  echo "cpusweep: the program failed (exit $rc)"; tail -n 5 "$dir/sweep-counts.txt"
fi
exit "$rc"
