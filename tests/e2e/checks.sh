# Checks on the driver's JSON line, for e2e.sh (sourced). Every check names the field it read.

fail() { echo "e2e ${name:-?}: $*" >&2; [ -n "${json:-}" ] && echo "  report: $json" >&2; exit 1; }

# Runs the driver with the given options (killed after $drive_limit seconds, default 120); its JSON line goes to $json, its status to $rc and its
# wall time in milliseconds to $elapsed_ms.
drive() {
  local start end
  start=$(date +%s%N)
  json=$(timeout "${drive_limit:-120}" "$driver" "$@" 2>"$run/driver.stderr" | tail -n 1)
  rc=${PIPESTATUS[0]}
  end=$(date +%s%N)
  elapsed_ms=$(((end - start) / 1000000))
  echo "$json" >>"$run/driver.json"
  [ "$rc" -ne 124 ] || fail "the driver hung"
  [[ $json == "{"*"}" ]] || fail "no JSON line (exit $rc): $(tail -n 5 "$run/driver.stderr")"
}

# The value of a top-level field of the flat JSON line: strings without quotes, numbers and arrays
# as they are.
field() {
  local v
  v=$(grep -o "\"$1\":\(\"[^\"]*\"\|\[[^]]*\]\|[^,}]*\)" <<<"$json" | head -n 1) || return 1
  v=${v#*:}
  v=${v#\"}
  echo "${v%\"}"
}

expect_field() { local v; v=$(field "$1"); [ "$v" = "$2" ] || fail "$1 is '$v', expected '$2'"; }
expect_not() { local v; v=$(field "$1"); [ "$v" != "$2" ] || fail "$1 must not be '$2'"; }
expect_codec() { [[ $(field codecs) == *"\"$1\""* ]] || fail "codecs $(field codecs) lack $1"; }
expect_exit() { [ "$rc" -eq "$1" ] || fail "exit status $rc, expected $1"; }
expect_faster_than() { [ "$elapsed_ms" -lt "$1" ] || fail "took ${elapsed_ms} ms, limit $1 ms"; }

# True when file holds the bytes given in hex (lower case, no spaces) at a byte boundary.
holds_hex() {  # file hex
  od -An -v -tx1 "$1" | tr -d ' \n' | awk -v n="$2" '{
      s = $0; at = 0
      while ((i = index(s, n)) > 0) { if ((at + i) % 2 == 1) { found = 1; exit } at += i; s = substr(s, i + 1) }
    } END { exit found ? 0 : 1 }'
}

# True when file holds text as UTF-16LE at an even offset of its hex dump.
holds_utf16() {  # file text
  local needle="" i c
  for ((i = 0; i < ${#2}; i++)); do
    printf -v c '%02x00' "'${2:i:1}"
    needle+=$c
  done
  od -An -v -tx1 "$1" | tr -d ' \n' | awk -v n="$needle" '{
      s = $0; at = 0
      while ((i = index(s, n)) > 0) { if ((at + i) % 2 == 1) { found = 1; exit } at += i; s = substr(s, i + 1) }
    } END { exit found ? 0 : 1 }'
}
