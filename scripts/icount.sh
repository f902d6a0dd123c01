#!/usr/bin/env bash
# Instructions per pixel (bulk: per output byte) of every decoder on the target, and through the
# engine's drawing path: cross-builds bench/icount for mipsel with the target's release flags,
# runs it once under qemu-mipsel with the counting plugin and prints the table. The counts are exact
# and the same on every machine, so two runs compare directly. A report, not a test: it fails only
# when it cannot run or a row decodes wrong.
#   QEL_BUILD_DIR   where the build goes (default build/); the program lands in icount-mipsel/
#   QEL_QCOUNT_DIR  the plugin's source folder (default tools/qcount)
#   first argument  one group only: rfx, planar, interleaved, nsc, bulk, own or lock
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/qcount-lib.sh"
# The CPU sweep (scripts/cpusweep.sh) is built with it, so the stage keeps it building.
qcount_build icount qel_icount qel_cpusweep
qcount_run qel_icount "$dir/rows.txt" "$dir/counts.txt" "$@"

# The mature decoder's own mipsel build on the desktop streams (its fastest layout), and the goal:
# 1.5x fewer instructions than it. On photographic and noise content it was measured on content like
# the own and recorded rows' (not on those very frames); there the goals are set figures.
awk '
  BEGIN {
    ref["rfx-desktop-rlgr3"] = 230.5; ref["rfx-desktop-rlgr1"] = 238.5
    ref["planar-rle-tiles"] = 30.9;   ref["planar-raw-tiles"] = 12.4
    ref["interleaved16-tiles"] = 54.4; ref["interleaved24-tiles"] = 57.3
    ref["nsc-cll1"] = 61.0;           ref["nsc-cll3-ss"] = 59.4
    ref["bulk-mppc8k"] = 7.8;         ref["bulk-mppc64k"] = 8.2;  ref["bulk-rdp60"] = 40.9
    ref["own-photo-planar-rle"] = 51.1; ref["own-noise-planar-rle"] = 51.4
    ref["own-photo-planar-rle-frame"] = 48.7
    ref["rfx-photo-rlgr3"] = 185;     ref["rfx-photo-rlgr1"] = 186
    split("own-photo-planar-rle own-noise-planar-rle own-photo-planar-rle-frame own-noise-planar-rle-frame " \
          "planar-photo-tiles planar-photo-alpha-tiles planar-noise-tiles", planar34, " ")
    for (i in planar34) goalset[planar34[i]] = 34
    goalset["rfx-photo-rlgr3"] = 123; goalset["rfx-photo-rlgr1"] = 123
    # bulk photo goals without a reference figure on the same stream (the mature decoder was
    # measured on other photographic content: MPPC 8K 27.8, 64K 28.2, RDP 6.0 25.8 per byte)
    goalset["bulk-mppc8k-photo"] = 18.5; goalset["bulk-mppc64k-photo"] = 18.5; goalset["bulk-rdp60-photo"] = 17.2
    goalset["bulk-mppc64k-xrdp-photo"] = 18.5
  }
  FNR == NR { if ($1 == "QC" && $2 != "total") count[$2] = $3; next }
  $1 == "SKIP" { print "skipped: " substr($0, 6); next }
  $1 != "ROW" { next }
  {
    k = $2; name = $3; per = (k in count) ? count[k] / $4 : -1
    base = name; sub(/\.draw(-blit)?$/, "", base)
    extra = ""
    if (name != base && (base in value) && value[base] > 0) extra = sprintf("%+.1f %%", 100 * (per / value[base] - 1))
    value[name] = per
    r = (base in ref && name == base) ? sprintf("%.1f", ref[base]) : ""
    goal = (name != base) ? "" : (base in goalset) ? sprintf("%.1f", goalset[base]) : (r != "") ? sprintf("%.1f", ref[base] / 1.5) : ""
    lead = (r != "" && per > 0) ? sprintf("%.2fx", ref[base] / per) : ""
    if (!header++) {
      printf "%-34s %6s %10s %9s %8s %7s %9s %7s %s\n", "row", "unit", "instr/unit", "mature", "goal", "lead", "draw adds", "allocs", "check"
    }
    printf "%-34s %6s %10s %9s %8s %7s %9s %7s %s\n", name, $5, per < 0 ? "-" : sprintf("%.2f", per), r, goal, lead, extra, $8, $6
  }' "$dir/counts.txt" "$dir/rows.txt"
if [ "$rc" -ne 0 ]; then
  echo "icount: the program failed (exit $rc)"; tail -n 5 "$dir/counts.txt"
fi
exit "$rc"
