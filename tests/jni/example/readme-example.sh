#!/usr/bin/env bash
# The README shows the minimal Java application as the tree holds it: its one java code block must
# be the file, line for line.
#   readme-example.sh <README.md> <MinimalClient.java>
set -euo pipefail
block=$(mktemp)
trap 'rm -f "$block"' EXIT
awk '/^```java$/ { blocks++; inside = 1; next }
     inside && /^```$/ { inside = 0; next }
     inside { print }
     END { exit blocks == 1 && !inside ? 0 : 1 }' "$1" >"$block" ||
  { echo "$1: expected one closed java code block"; exit 1; }
diff -u "$2" "$block" || { echo "$1: its java code block is not $2"; exit 1; }
