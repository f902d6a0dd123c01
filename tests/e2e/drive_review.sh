#!/usr/bin/env bash
# Ordinary repeated drive use, as the session's user on the drive xrdp mounted (argument: the mount
# point; QEL_REVIEW_ROUNDS rounds, default 3): a tree of 1,000 small files made, copied, listed, read
# and archived, 32 MiB written and read back, sparse files, and programs holding 100 files open at
# once. Prints a line for each step with its time; exits non-zero at the first that fails.
set -uo pipefail
m=$1 rounds=${QEL_REVIEW_ROUNDS:-3}
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
step() {  # name command...
  local name=$1 start=$SECONDS; shift
  "$@" >"$t/out" 2>&1 || { echo "FAIL $name: $(tail -n 3 "$t/out")"; exit 1; }
  echo "ok $name ($((SECONDS - start)) s)"
}
make_tree() { mkdir -p "$1"; for ((i = 0; i < 1000; i++)); do head -c $((1024 + i * 3)) /dev/urandom >"$1/f$i"; done; }
same_tree() { (cd "$1" && find . -type f -exec sha256sum {} + | sort) >"$t/a" && (cd "$2" && find . -type f -exec sha256sum {} + | sort) >"$t/b" && cmp "$t/a" "$t/b"; }
hold_open() {  # count dir
  python3 - "$1" "$2" <<'PY'
import os, sys
n, d = int(sys.argv[1]), sys.argv[2]
files = [open(os.path.join(d, "f%d" % i), "rb") for i in range(n)]
assert all(len(f.read(16)) == 16 for f in files)
for f in files: f.close()
PY
}
big() { head -c $((32 << 20)) /dev/urandom >"$t/big" && cp "$t/big" "$m/big" && cp "$m/big" "$t/back" && cmp "$t/big" "$t/back"; }
sparse() { for i in 1 2 3 4 5; do truncate -s 1G "$m/sparse$i" && printf x | dd of="$m/sparse$i" bs=1 seek=$((i << 20)) conv=notrunc 2>/dev/null; done; rm -f "$m"/sparse*; }
make_tree "$t/tree"
for ((r = 1; r <= rounds; r++)); do
  step "round $r: copy 1,000 files in" cp -r "$t/tree" "$m/tree"
  step "round $r: copy them again on the drive" cp -r "$m/tree" "$m/tree2"
  step "round $r: list (find, ls -lR, du)" sh -c "find '$m' | wc -l && ls -lR '$m' >/dev/null && du -s '$m'"
  step "round $r: read back" same_tree "$t/tree" "$m/tree2"
  step "round $r: tar and untar on the drive" sh -c "tar -C '$m' -cf '$t/tree.tar' tree && mkdir '$m/untar' && tar -C '$m/untar' -xf '$t/tree.tar'"
  step "round $r: hold 100 files open" hold_open 100 "$m/tree"
  step "round $r: 32 MiB written and read back" big
  step "round $r: sparse files" sparse
  step "round $r: delete" rm -rf "$m/tree" "$m/tree2" "$m/untar" "$m/big"
done
# Beyond ordinary use: more files open at once than the drive keeps open (128), noted, not failed.
cp -r "$t/tree" "$m/tree"
if hold_open 200 "$m/tree" >"$t/out" 2>&1; then
  echo "note 200 files open: ok"
else
  echo "note 200 files open: refused: $(tail -n 1 "$t/out")"
fi
rm -rf "$m/tree"
