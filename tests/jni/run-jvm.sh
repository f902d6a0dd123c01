#!/usr/bin/env bash
# Runs a JVM command (with -Xcheck:jni) and fails when it fails or prints any warning, matched
# without regard to case. The one block allowed is the notice that the SIGPIPE handler changed
# (the library ignores SIGPIPE on purpose) with the signal-handler dump that follows it.
#   run-jvm.sh <java> <args...>
set -uo pipefail
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$@" >"$out" 2>&1
rc=$?
cat "$out"
# The dump after the notice: "Signal Handlers:" and one line per signal, up to the first other line.
offending=$(awk '
  /SIGPIPE handler modified/ { skipping = 1; next }
  skipping && (/^Signal Handlers:/ || /^ *SIG[A-Z0-9]+: / || /^ *\*\*\* / || /^$/) { next }
  { skipping = 0 }
  tolower($0) ~ /warning|fatal error|exception in thread/ { print }
' "$out")
if [ -n "$offending" ]; then
  echo "run-jvm: the JVM printed warnings:" >&2
  echo "$offending" >&2
  exit 1
fi
exit "$rc"
