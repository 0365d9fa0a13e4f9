#!/usr/bin/env bash
# Lays out the desktop program's installed files under ROOT (ROOT/usr/...):
# the stripped program, its desktop entry, its icons in the hicolor theme and
# its AppStream metainfo. Shared by the .deb and the AppImage.
# Usage: stage-tree.sh ROOT PROGRAM
# Settings from the environment: VERSION (else package.json's), SOURCE_DATE_EPOCH
# (release date; else the last commit's time), ORVANTIDE_WEB_HOST (homepage).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
root=$1
program=$2
version=${VERSION:-$(node -p "require('$top/package.json').version")}
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$top" log -1 --format=%ct 2>/dev/null || date +%s)}
homepage=${ORVANTIDE_WEB_HOST:-https://www.orvantide.com}
id=com.orvantide.app

install -d "$root/usr/bin"
strip --strip-unneeded --remove-section=.comment --remove-section=.note -o "$root/usr/bin/orvantide" "$program"
chmod 0755 "$root/usr/bin/orvantide"
install -Dm0644 "$here/linux/$id.desktop" "$root/usr/share/applications/$id.desktop"
# The bundle icons, each at its own pixel size.
for pair in 32x32:32x32 128x128:128x128 128x128@2x:256x256; do
  install -Dm0644 "$top/shell/icons/${pair%%:*}.png" \
    "$root/usr/share/icons/hicolor/${pair##*:}/apps/$id.png"
done
install -d "$root/usr/share/metainfo"
sed -e "s|@VERSION@|$version|" -e "s|@DATE@|$(date -u -d "@$epoch" +%F)|" -e "s|@HOMEPAGE@|$homepage|" \
  "$here/linux/$id.metainfo.xml.in" > "$root/usr/share/metainfo/$id.metainfo.xml"
chmod 0644 "$root/usr/share/metainfo/$id.metainfo.xml"
