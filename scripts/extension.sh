#!/usr/bin/env bash
# The browser extension: the interface built as its popup, in build/extension/,
# and the zip the extension stores take, build/orvantide-extension.zip.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/extension
zip_file=$PWD/build/orvantide-extension.zip

# The backend address is the same setting as the desktop build's: the
# environment, else .env.
backend=${APP_BACKEND_URL:-$(sed -n 's/^APP_BACKEND_URL=//p' .env | tail -1)}
[ -n "$backend" ] || { echo "APP_BACKEND_URL is not set" >&2; exit 1; }

mkdir -p build
APP_CHROME_EXTENSION=true APP_BACKEND_URL=$backend npx vite build --outDir "$out" --emptyOutDir --logLevel warn
# Source maps and the web pages' extras have no place in an extension.
find "$out" -name '*.map' -delete
rm -f "$out/robots.txt" "$out/sitemap.xml" "$out/social-og-image.png"

mkdir -p "$out/icons"
cp shell/icons/32x32.png "$out/icons/32.png"
cp shell/icons/128x128.png "$out/icons/128.png"
cp extension/background.js "$out/"
node scripts/extension-manifest.mjs "$out/manifest.json" extension/manifest-extras.json "$backend"

# The stores want manifest.json at the top of the archive.
rm -f "$zip_file"
(cd "$out" && zip -qrX "$zip_file" .)
echo "extension: $out, $zip_file"
