#!/usr/bin/env bash
# Installs what building and testing need on Debian 12. Idempotent; quick when all is present.
set -euo pipefail

SYSROOT=${QEL_MIPSEL_SYSROOT:-/opt/qelrdp/mipsel-sysroot}
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

host_packages=(
  build-essential cmake ninja-build pkg-config git
  libssl-dev openssl googletest libgtest-dev libgmock-dev libbenchmark-dev libpng-dev zlib1g-dev
  clang libclang-rt-14-dev llvm ccache
  openjdk-17-jdk-headless junit5 tzdata
  g++-mipsel-linux-gnu qemu-user
)

missing=()
for p in "${host_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get -o DPkg::Lock::Timeout=300 update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=300 install -y -qq --no-install-recommends "${missing[@]}"
fi

# Target libraries for the mipsel build, unpacked into a private sysroot so the host's OpenSSL stays untouched.
if [ ! -f "$SYSROOT/.complete" ]; then
  echo "setup: preparing the mipsel sysroot in $SYSROOT"
  if ! dpkg --print-foreign-architectures | grep -qx mipsel; then
    $SUDO dpkg --add-architecture mipsel
    $SUDO apt-get -o DPkg::Lock::Timeout=300 update -qq
  fi
  tmp=$(mktemp -d)
  (cd "$tmp" && apt-get download libssl-dev:mipsel libssl3:mipsel >/dev/null) || {
    $SUDO apt-get -o DPkg::Lock::Timeout=300 update -qq
    (cd "$tmp" && apt-get download libssl-dev:mipsel libssl3:mipsel >/dev/null)
  }
  $SUDO mkdir -p "$SYSROOT"
  for d in "$tmp"/*.deb; do $SUDO dpkg-deb -x "$d" "$SYSROOT"; done
  rm -rf "$tmp"
  $SUDO touch "$SYSROOT/.complete"
fi

# Debian's mipsel JVM for the binding's JVM tests on the target, unpacked into a private directory.
JVM_ROOT=${QEL_MIPSEL_JVM_ROOT:-/opt/qelrdp/mipsel-jvm}
if [ ! -f "$JVM_ROOT/.complete" ]; then
  echo "setup: preparing the mipsel JVM in $JVM_ROOT"
  tmp=$(mktemp -d)
  chmod 755 "$tmp"  # apt's download user writes here
  (cd "$tmp" && apt-get download openjdk-17-jre-headless:mipsel libc6:mipsel libgcc-s1:mipsel libstdc++6:mipsel \
    zlib1g:mipsel libatomic1:mipsel >/dev/null)
  $SUDO mkdir -p "$JVM_ROOT"
  for d in "$tmp"/*.deb; do $SUDO dpkg-deb -x "$d" "$JVM_ROOT"; done
  rm -rf "$tmp"
  $SUDO touch "$JVM_ROOT/.complete"
fi
