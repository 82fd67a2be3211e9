#!/usr/bin/env bash
# Puts the benchmark photograph (coffee.png, CC0, from Debian's python3-skimage data folder) into $1.
set -euo pipefail
out_dir=$1
photo=coffee.png
[ -f "$out_dir/$photo" ] && exit 0
root=$(cd "$(dirname "$0")/../.." && pwd)/build/image-cache/root
if "$(dirname "$0")/../fetch_photos.sh" python3-skimage >/dev/null 2>&1; then
  mkdir -p "$out_dir"
  cp "$root/usr/lib/python3/dist-packages/skimage/data/$photo" "$out_dir/$photo"
else
  echo "fetch_photo: could not fetch python3-skimage; the decode benchmark will skip" >&2
fi
