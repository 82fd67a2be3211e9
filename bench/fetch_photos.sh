#!/usr/bin/env bash
# Fetches the ground-truth photographs (Debian packages, default: both) into build/image-cache, once.
# Only the .deb files are fetched and unpacked; nothing is installed.
set -euo pipefail
cd "$(dirname "$0")/.."
cache=build/image-cache
mkdir -p "$cache/debs" "$cache/root"
chmod 755 "$cache/debs"
packages=("$@")
[ ${#packages[@]} -gt 0 ] || packages=(python3-skimage plasma-workspace-wallpapers)
for pkg in "${packages[@]}"; do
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
