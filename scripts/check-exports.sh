#!/usr/bin/env bash
# The shared library must export only its JNI entry points: nothing that could interpose libc
# or OpenSSL in the host process.
set -euo pipefail
lib=$1
bad=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -v -E '^(Java_|JNI_On(Load|Unload)$)' || true)
if [ -n "$bad" ]; then
  echo "unexpected exported symbols in $lib:"
  echo "$bad"
  exit 1
fi
if ! nm -D --defined-only "$lib" | awk '{print $3}' | grep -qx JNI_OnLoad; then
  echo "$lib does not export JNI_OnLoad"
  exit 1
fi
echo "exports of $(basename "$lib") are JNI entry points only"
