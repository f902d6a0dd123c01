#!/usr/bin/env bash
# Runs as the session's user on the drive xrdp mounted (argument: the mount point). Prints the
# checksum of the file it copied in; the case checks the shared directory from the other side.
set -euo pipefail
m=$1
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
mkdir "$m/dir" "$m/dir/sub"
head -c $((8 << 20)) /dev/urandom >"$t/big"
cp "$t/big" "$m/dir/big"
cp "$m/dir/big" "$t/back"
[ "$(sha256sum <"$t/big")" = "$(sha256sum <"$t/back")" ] || { echo "the file read back differs" >&2; exit 1; }
printf new >"$m/new.txt"
mv -f "$m/new.txt" "$m/over.txt"   # over an existing file
rm "$m/gone.txt"
rmdir "$m/dir/sub"
touch -d '2020-01-02 03:04:05' "$m/over.txt"
chmod a-w "$m/ro.txt"
chmod 700 "$m/mode.txt"            # only the read-only attribute crosses
# The listings go through the drive's directory queries.
[ "$(cd "$m" && ls -d *.* | sort | tr '\n' ' ')" = "mode.txt over.txt ro.txt " ] || { echo "*.* lists $(cd "$m" && ls -d *.*)" >&2; exit 1; }
[ "$(cd "$m" && ls -d * | sort | tr '\n' ' ')" = "dir mode.txt over.txt ro.txt " ] || { echo "* lists $(cd "$m" && ls -d *)" >&2; exit 1; }
sha256sum <"$t/big" | cut -d' ' -f1
