#!/usr/bin/env bash
# Builds a type-2 AppImage: the runtime followed by a squashfs image of the
# AppDir (AppRun, the desktop entry, the icon and .DirIcon at its top, the
# program and its files under usr/).
# Usage: make-appimage.sh RUNTIME PROGRAM OUT   (settings as for stage-tree.sh)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
runtime=$1
program=$2
out=$3
id=com.orvantide.app

work=$(mktemp -d "${TMPDIR:-/tmp}/orvantide-appdir-XXXXXX")
trap 'rm -rf "$work"' EXIT
appdir=$work/Orvantide.AppDir
bash "$here/../stage-tree.sh" "$appdir" "$program"
install -m0755 "$here/AppRun" "$appdir/AppRun"
cp "$appdir/usr/share/applications/$id.desktop" "$appdir/$id.desktop"
cp "$appdir/usr/share/icons/hicolor/256x256/apps/$id.png" "$appdir/$id.png"
ln -s "$id.png" "$appdir/.DirIcon"

# zstd: the runtime carries only the zstd, xz and zlib decoders.
mksquashfs "$appdir" "$work/image.sqfs" -root-owned -noappend -no-progress -quiet \
  -comp zstd -Xcompression-level 19 >/dev/null
mkdir -p "$(dirname "$out")"
cat "$runtime" "$work/image.sqfs" > "$out.part"
chmod 0755 "$out.part"
mv "$out.part" "$out"
