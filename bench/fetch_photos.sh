#!/usr/bin/env bash
# Fetches the ground-truth photographs (two Debian packages) into build/image-cache, once.
set -euo pipefail
cd "$(dirname "$0")/.."
cache=build/image-cache
mkdir -p "$cache/debs" "$cache/root"
chmod 755 "$cache/debs"
for pkg in python3-skimage plasma-workspace-wallpapers; do
  if [ ! -e "$cache/root/.$pkg" ]; then
    if ! ls "$cache/debs/${pkg}"_*.deb >/dev/null 2>&1; then
      # apt-get warns about downloading as root outside its sandbox; the package lists may be stale.
      (cd "$cache/debs" && { apt-get download -qq "$pkg" 2>/dev/null ||
        { apt-get update -qq && apt-get download -qq "$pkg"; }; })
    fi
    dpkg -x "$cache/debs/${pkg}"_*.deb "$cache/root"
    touch "$cache/root/.$pkg"
  fi
done
echo "photographs in $cache/root"
