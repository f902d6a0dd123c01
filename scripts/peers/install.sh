#!/usr/bin/env bash
# Installs the two loopback RDP peers the end-to-end tests talk to. Idempotent; quick when all is present.
set -euo pipefail
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

packages=(xrdp xorgxrdp freerdp2-shadow-x11 winpr-utils xvfb x11-apps x11-utils procps openssl fuse3 xclip python3)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "peers: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# Package scripts must not start the daemons: on a machine without systemd they would bind every interface.
policy=/usr/sbin/policy-rc.d
own_policy=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
  $SUDO chmod 755 "$policy"
  own_policy=1
fi
cleanup() { [ "$own_policy" -eq 0 ] || $SUDO rm -f "$policy"; }
trap cleanup EXIT
apt_get() { $SUDO apt-get -o DPkg::Lock::Timeout=300 "$@"; }
apt_get install -y -qq --no-install-recommends "${missing[@]}" || {
  apt_get update -qq
  apt_get install -y -qq --no-install-recommends "${missing[@]}"
}
