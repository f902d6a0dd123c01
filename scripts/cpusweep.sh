#!/usr/bin/env bash
# The CPU sweep: the most work one received byte can cause, for every kind of message a server
# sends. Cross-builds bench/cpusweep with the target's release flags (beside bench/icount, in the
# same build folder), runs it once under qemu-mipsel with the counting plugin and prints, row by
# row, the exact mipsel instructions per received byte (and per unit of what the bytes turned into:
# decompressed bytes, pixels, tiles, glyph rectangles), per unit of the drawing budget the row's update
# charged (a unit is meant to cost about a pixel of a desktop fill), the system calls per byte, and for a family
# measured at several sizes ("name@size") how the work per byte grows from the smallest to the
# largest (1.00: linear). A report, not a test: it fails only when it cannot run or a row's input was
# refused where the engine should have taken it.
#   QEL_BUILD_DIR   where the build goes (default build/); the program lands in icount-mipsel/
#   QEL_QCOUNT_DIR  the plugin's source folder (default tools/qcount)
#   first argument  one group only: orders, text, bitmaps, rfx, pointers, bulk, chunks, clipboard,
#                   drive, sound, dynvc, seamless, printing, connection
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/qcount-lib.sh"
qcount_build sweep qel_cpusweep
# The drive rows work on a folder of their own under the system's temporary directory.
qcount_run qel_cpusweep "$dir/sweep-rows.txt" "$dir/sweep-counts.txt" "$@"

awk '
  FNR == NR {
    if ($1 == "QC" && $2 != "total") count[$2] = $3
    if ($1 == "QY") calls[$2] = $3
    next
  }
  $1 != "ROW" { next }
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
  }
  END { if (failed) exit 1 }' "$dir/sweep-counts.txt" "$dir/sweep-rows.txt" || { [ "$rc" -ne 0 ] || rc=1; }
if [ "$rc" -ne 0 ]; then
  echo "cpusweep: the program failed (exit $rc)"; tail -n 5 "$dir/sweep-counts.txt"
fi
exit "$rc"
