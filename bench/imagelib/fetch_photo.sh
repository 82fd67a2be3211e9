#!/usr/bin/env bash
# Puts the benchmark photograph (coffee.png, CC0, from Debian's python3-skimage data folder) into $1.
# Only the .deb is fetched and unpacked; no Python package is installed.
set -euo pipefail
out_dir=$1
photo=coffee.png
[ -f "$out_dir/$photo" ] && exit 0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if (cd "$work" && apt-get download -qq python3-skimage >/dev/null 2>&1) && dpkg -x "$work"/python3-skimage_*.deb "$work/x"; then
  mkdir -p "$out_dir"
  cp "$work/x/usr/lib/python3/dist-packages/skimage/data/$photo" "$out_dir/$photo"
else
  echo "fetch_photo: could not fetch python3-skimage; the decode benchmark will skip" >&2
fi
