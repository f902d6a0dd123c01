#!/usr/bin/env bash
# The shared library must export only its JNI entry points: nothing that could interpose libc
# or OpenSSL in the host process.
#   check-exports.sh <library> [<Java source dir>]
# With the Java sources the check is exact: JNI_OnLoad and the natives that the classes bound by
# name (RDP6, RDPSocket) declare, each exported, and nothing else.
set -euo pipefail
lib=$1
java=${2:-}
nm=${NM:-nm}  # the target's nm for a cross-built library
# global symbols only (MIPS keeps local ones in the dynamic table too)
exports=$($nm -D --defined-only "$lib" | awk '$2 ~ /^[A-Z]$/ {print $3}' | sort -u)
bad=$(grep -v -E '^(Java_|JNI_On(Load|Unload)$)' <<<"$exports" || true)
if [ -n "$bad" ]; then
  echo "unexpected exported symbols in $lib:"
  echo "$bad"
  exit 1
fi
if ! grep -qx JNI_OnLoad <<<"$exports"; then
  echo "$lib does not export JNI_OnLoad"
  exit 1
fi
if [ -n "$java" ]; then
  expected=$(
    echo JNI_OnLoad
    for cls in RDP6 RDPSocket; do
      sed -n 's/.* native [^(]* \([A-Za-z_][A-Za-z0-9_]*\)(.*/\1/p' "$java/com/qel/client/nativewrappers/$cls.java" |
        sed "s/^/Java_com_qel_client_nativewrappers_${cls}_/"
    done | sort -u)
  if [ "$exports" != "$expected" ]; then
    echo "exports of $lib differ from the natives the Java classes bind by name (< exported, > declared):"
    diff <(echo "$exports") <(echo "$expected") || true
    exit 1
  fi
fi
echo "exports of $(basename "$lib") are JNI entry points only"
