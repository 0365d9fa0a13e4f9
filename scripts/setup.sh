#!/usr/bin/env bash
# Installs what building, running and testing need; does nothing when all is present.
set -euo pipefail
cd "$(dirname "$0")/.."

PKGS=(
  build-essential cmake pkg-config git
  libgtk-3-dev libwebkit2gtk-4.0-dev libsoup2.4-dev libjavascriptcoregtk-4.0-dev
  libbrotli-dev libssl-dev zlib1g-dev libarchive-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  xvfb xauth dbus dbus-x11 webkit2gtk-driver xdotool
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev sqlite3 libsodium-dev minisign libespeak-ng-dev espeak-ng libmp3lame-dev lame
  libpoppler-cpp-dev libpoppler-private-dev libcurl4-openssl-dev libcpp-httplib-dev nlohmann-json3-dev
  imagemagick webp sox curl ca-certificates python3 python3-xlib time procps
  librsvg2-bin pngquant fonts-inter fonts-noto-color-emoji libsox-fmt-mp3
  libxml2-dev libcairo2-dev libpango1.0-dev fonts-dejavu-core
  clang-format clang-tidy
  squashfs-tools libsquashfuse-dev libfuse3-dev fuse3 libzstd-dev liblzma-dev
  minisign lintian desktop-file-utils appstream playerctl
  zip chromium chromium-driver
)

missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  missing+=(nodejs npm)
fi
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""; [ "$(id -u)" = 0 ] || SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm dependencies, only when the lock file changed since the last install.
if [ -f package-lock.json ]; then
  stamp=node_modules/.lock-stamp
  sum=$(sha256sum package-lock.json | cut -d' ' -f1)
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$sum" ]; then
    npm ci --no-audit --no-fund --loglevel=error
    echo "$sum" > "$stamp"
  fi
fi
