#!/usr/bin/env bash
# Records the two loopback servers showing the photo-like picture (and noise) of
# tools/common/SyntheticImages.h with the driver, and cuts the first frame's codec data out of each
# recording into the stream files of this folder, gzip-compressed (README.md says what each one is).
#   record.sh <tools dir> [out dir] [all|codecs|bulk]
# <tools dir> holds qelrdp-connect, qelrdp-pattern and qelrdp-streams (build/release/tools). The
# files go to the out dir (default: this folder); the recordings and logs stay in a run dir that is
# removed when everything worked. Needs the peers (scripts/peers/install.sh) and root (xrdp's user).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
peers=$here/../../scripts/peers
. "$peers/lib.sh"
tools=$(cd "${1:?usage: record.sh <tools dir> [out dir] [all|codecs|bulk]}" && pwd)
out=$(mkdir -p "${2:-$here}" && cd "${2:-$here}" && pwd)
what=${3:-all}  # codecs: the RemoteFX and planar streams; bulk: xrdp's bulk-compressed one
case $what in all|codecs|bulk) ;; *) peers_die "record what? all, codecs or bulk" ;; esac
for tool in qelrdp-connect qelrdp-pattern qelrdp-streams; do
  [ -x "$tools/$tool" ] || peers_die "no $tool in $tools"
done

run=$(mktemp -d /tmp/qel-streams.XXXXXX)
finish() {
  local rc=$? dir
  # Each recording's servers have a run dir of their own.
  for dir in "$run"/*/; do [ -d "$dir" ] && bash "$peers/stop.sh" "$dir"; done
  if [ "$rc" -eq 0 ]; then rm -rf "$run"; else echo "record: failed; logs in $run" >&2; fi
  exit "$rc"
}
trap finish EXIT
trap 'exit 1' INT TERM

password='Passw0rd!'
# A small clock: the servers' displays always show one, and on the small desktops the default
# 120 pixels would take a good part of the picture.
export QEL_CLOCK_SIZE=48

free_port() {
  local p
  for ((p = 35400; p < 35500; p++)); do
    peers_port_free "$p" && peers_port_free $((p + 10000)) && { echo "$p"; return 0; }
  done
  peers_die "no free port"
}

# One session of the driver against the peer on $port; the recording goes to $run/$name.rec. The
# desktop it drew must be the picture, the clock aside: exactly, or with compare options (PSNR).
drive() {  # name size [compare-options...] -- driver-options...
  local name=$1 size=$2 compare=()
  shift 2
  while [ "$1" != -- ]; do compare+=("$1"); shift; done
  shift
  QEL_PASSWORD=$password "$tools/qelrdp-connect" --host 127.0.0.1 --port "$port" --security tls \
    --accept-certificate --bpp 32 --size "$size" --stay 2 --record "$run/$name.rec" --png "$run/$name.png" "$@" \
    >"$run/$name.json"
  grep -q '"status":"active","ok":true' "$run/$name.json" || peers_die "$name: $(cat "$run/$name.json")"
  # xrdp's session puts a 1-pixel border around the clock's window.
  local w=${size%x*} h=${size#*x} c=$((QEL_CLOCK_SIZE + 2))
  "$tools/qelrdp-compare" "$run/$name.png" "$run/$name.xwd" --ignore "$((w - c)),$((h - c)),$c,$c" "${compare[@]}" \
    >"$run/$name.compare.json" || peers_die "$name: the desktop is not the picture: $(cat "$run/$name.compare.json")"
  echo "$name: $(cat "$run/$name.compare.json")"
}

# The shadow server on a display of its own showing the picture: RemoteFX or planar (0x30).
shadow() {  # name picture size codecs
  local name=$1 picture=$2 size=$3 codecs=$4
  "$tools/qelrdp-pattern" "--$picture" "${size%x*}" "${size#*x}" "$run/$name.xwd"
  port=$(free_port)
  QEL_SCREEN=$size QEL_PATTERN=$run/$name.xwd bash "$peers/start-shadow.sh" "$run/$name" shadow "$port" tls
  if [ "$codecs" = rfx ]; then
    drive "$name" "$size" --min-psnr 30 -- --codecs rfx
  else
    drive "$name" "$size" -- --codecs "$codecs"
  fi
  bash "$peers/stop.sh" "$run/$name"
}

# A full xrdp session at 32 bpp without its bitmap cache, so the picture comes as planar (0x10)
# bitmap updates rather than cache orders; more driver options may follow.
xrdp_planar() {  # name picture size [driver-options...]
  local name=$1 picture=$2 size=$3
  shift 3
  "$tools/qelrdp-pattern" "--$picture" "${size%x*}" "${size#*x}" "$run/$name.xwd"
  port=$(free_port)
  QEL_XRDP_USER=qelstreams QEL_XRDP_PASSWORD=$password QEL_PATTERN=$run/$name.xwd QEL_XRDP_MAX_BPP=32 \
    QEL_XRDP_BITMAP_CACHE=false bash "$peers/start-xrdp.sh" "$run/$name" xrdp "$port" tls high
  drive "$name" "$size" -- --user qelstreams --codecs none "$@"
  bash "$peers/stop.sh" "$run/$name"
}

# xrdp's bulk compression (MPPC-64K, the only one it has) over the planar bitmaps of the picture:
# the compressed payloads of every fast-path update of the session, in order.
xrdp_bulk() {  # name picture size
  xrdp_planar "$1" "$2" "$3" --compression on
  "$tools/qelrdp-streams" "$run/$1.rec" --bulk "$out/$1.bin"
}

if [ "$what" = bulk ]; then
  xrdp_bulk bulk-mppc64k-xrdp-photo photo 384x256
  ls -l "$out"
  exit 0
fi

# RemoteFX: the shadow server encodes RLGR3 whatever the client announces, and only on desktops
# whose height is a multiple of 64 (it sends planar bitmaps otherwise).
shadow rfx-photo photo 1920x1024 rfx
"$tools/qelrdp-streams" "$run/rfx-photo.rec" --largest --rfx "$out/rfx-photo-rlgr3.bin"
shadow rfx-noise noise 384x256 rfx
"$tools/qelrdp-streams" "$run/rfx-noise.rec" --largest --rfx "$out/rfx-noise-rlgr3.bin"
# Planar 64 x 64 tiles; photographs hardly compress, so the desktops are small.
shadow planar-photo photo 384x256 none
"$tools/qelrdp-streams" "$run/planar-photo.rec" --largest --tiles "$out/planar-shadow-photo"
shadow planar-noise noise 256x256 none
"$tools/qelrdp-streams" "$run/planar-noise.rec" --largest --tiles "$out/planar-shadow-noise"
xrdp_planar planar-xrdp-photo photo 384x256
"$tools/qelrdp-streams" "$run/planar-xrdp-photo.rec" --largest --tiles "$out/planar-xrdp-photo"
gzip -9 -n -f "$out"/rfx-photo-rlgr3.bin "$out"/rfx-noise-rlgr3.bin "$out"/planar-shadow-photo.bin \
  "$out"/planar-shadow-noise.bin "$out"/planar-xrdp-photo.bin
[ "$what" = codecs ] || xrdp_bulk bulk-mppc64k-xrdp-photo photo 384x256
ls -l "$out"
