#!/usr/bin/env bash
# Release artefacts under build/package/, from what `make build` made:
#   orvantide_<version>_amd64.deb, orvantide-server_<version>_amd64.deb
#   Orvantide_<version>_x86_64.AppImage and its release archive (.tar.gz),
#   and, with a signing key, the archive's .minisig and latest.json.
# Settings (environment or make variables):
#   ORVANTIDE_BUILD_DIR         the build to package (default build); the
#                               artefacts go to its package/ folder
#   ORVANTIDE_SIGNING_KEY       minisign secret key file; unset: nothing is signed
#   ORVANTIDE_SIGNING_PASSWORD  its password, when it has one
#   ORVANTIDE_DOWNLOAD_URL      where the archive will be published (default:
#                               the web host's /desktop-bundles)
#   ORVANTIDE_RELEASE_NOTES     notes for latest.json (default "Orvantide <version>")
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)

build=${ORVANTIDE_BUILD_DIR:-build}
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
version=$(node -p "require('./package.json').version")
# A Debian version cannot hold a hyphen without a revision; "~" keeps a
# pre-release sorting before its release, as in semantic versioning.
deb_version=${version//-/\~}
web_host=$(cache ORVANTIDE_WEB_HOST)
pubkey=$(cache ORVANTIDE_UPDATER_PUBKEY)
export VERSION=$version ORVANTIDE_WEB_HOST=$web_host
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}
maintainer="Orvantide Packaging <packaging@orvantide.com>"

# A release signed with another key than the one the program is built with
# would be refused by every installed copy: stop before any work.
if [ -n "${ORVANTIDE_SIGNING_KEY:-}" ]; then
  keys=$(mktemp -d)
  trap 'rm -rf "$keys"' EXIT
  printf '%s\n' "${ORVANTIDE_SIGNING_PASSWORD:-}" |
    minisign -R -s "$ORVANTIDE_SIGNING_KEY" -p "$keys/signing.pub" >/dev/null 2>&1 ||
    { echo "package: cannot read the signing key $ORVANTIDE_SIGNING_KEY" >&2; exit 1; }
  if [ "$(sed -n 2p "$keys/signing.pub")" != "$(printf '%s' "$pubkey" | base64 -d | sed -n 2p)" ]; then
    echo "package: the signing key does not match ORVANTIDE_UPDATER_PUBKEY, the public key the program is built with" >&2
    exit 1
  fi
fi

out=$build/package
rm -rf "$out"
mkdir -p "$out/stage/debian"
printf 'Source: orvantide\n\nPackage: orvantide\nArchitecture: amd64\n\nPackage: orvantide-server\nArchitecture: amd64\n' \
  > "$out/stage/debian/control"
for bin in orvantide orvantide-server orvantide-appimage-runtime; do
  [ -x "$build/bin/$bin" ] || { echo "package: $build/bin/$bin is missing (make build)" >&2; exit 1; }
done

# Debian's own computation of the shared-library dependencies, run in the
# layout it expects (debian/control, debian/<package>/usr/...).
shlibdeps() {
  (cd "$out/stage" && dpkg-shlibdeps -O -e"${1#"$out/stage/"}") | sed -n 's/^shlibs:Depends=//p'
}

# Copyright, changelog and manual page as Debian wants them for a native package.
add_docs() {
  local root=$1 name=$2 man=$3
  local doc=$root/usr/share/doc/$name
  install -d "$root/DEBIAN"  # marks the package root for dpkg-shlibdeps
  install -Dm0644 packaging/debian/copyright "$doc/copyright"
  {
    printf '%s (%s) unstable; urgency=medium\n\n  * Release %s.\n\n' "$name" "$deb_version" "$version"
    printf ' -- %s  %s\n' "$maintainer" "$(date -u -R -d "@$SOURCE_DATE_EPOCH")"
  } | gzip -9n > "$doc/changelog.gz"
  install -d "$root/usr/share/man/man1"
  gzip -9n < "$man" > "$root/usr/share/man/man1/$name.1.gz"
  find "$root" -type d -exec chmod 0755 {} +
  find "$root/usr/share" -type f -exec chmod 0644 {} +
  find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

# control fields after Package/Version/Architecture; builds ROOT into the .deb.
build_deb() {
  local root=$1 name=$2 fields=$3
  install -d "$root/DEBIAN"
  {
    printf 'Package: %s\nVersion: %s\nArchitecture: amd64\nMaintainer: %s\n' "$name" "$deb_version" "$maintainer"
    printf 'Installed-Size: %s\n' "$(du -sk --apparent-size --exclude=DEBIAN "$root" | cut -f1)"
    printf '%s\n' "$fields"
  } > "$root/DEBIAN/control"
  (cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum > DEBIAN/md5sums)
  chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
  dpkg-deb --root-owner-group -Zxz --build "$root" "$out/${name}_${deb_version}_amd64.deb" >/dev/null
}

# --- the desktop program
root=$out/stage/debian/orvantide
bash packaging/stage-tree.sh "$root" "$build/bin/orvantide"
desktop-file-validate "$root/usr/share/applications/com.orvantide.app.desktop"
appstreamcli validate --no-net --explain "$root/usr/share/metainfo/com.orvantide.app.metainfo.xml" >/dev/null ||
  { appstreamcli validate --no-net "$root/usr/share/metainfo/com.orvantide.app.metainfo.xml"; exit 1; }
add_docs "$root" orvantide packaging/debian/orvantide.1
build_deb "$root" orvantide "Depends: $(shlibdeps "$root/usr/bin/orvantide")
Recommends: ca-certificates, fonts-noto-color-emoji, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good
Suggests: orvantide-server
Section: sound
Priority: optional
Homepage: $web_host
Description: listen to documents while the spoken words are marked
 Orvantide turns documents (PDF papers, web pages, forwarded e-mails) into
 narrated audio and plays them back while the spoken word, sentence and
 paragraph are marked in the text. This package holds the desktop program,
 which talks to the Orvantide service; orvantide-server is a local one."

# --- the local service, as a package of its own
root=$out/stage/debian/orvantide-server
install -d "$root/usr/bin"
strip --strip-unneeded --remove-section=.comment --remove-section=.note \
  -o "$root/usr/bin/orvantide-server" "$build/bin/orvantide-server"
man=$out/stage/orvantide-server.1
{
  printf '.TH ORVANTIDE-SERVER 1 "" "Orvantide" "User Commands"\n.SH NAME\n'
  printf 'orvantide-server \\- the Orvantide service on one machine\n.SH DESCRIPTION\n.nf\n'
  # The manual is the program's own help, so the two cannot drift apart.
  "$build/bin/orvantide-server" --help | sed -e 's/\\/\\e/g' -e "s/^\([.']\)/\\\\\&\1/"
  printf '.fi\n.SH SEE ALSO\n.BR orvantide (1)\n'
} > "$man"
add_docs "$root" orvantide-server "$man"
build_deb "$root" orvantide-server "Depends: $(shlibdeps "$root/usr/bin/orvantide-server")
Recommends: fonts-inter, fonts-dejavu-core
Section: net
Priority: optional
Homepage: $web_host
Description: Orvantide service for one machine
 The Orvantide backend on one machine: accounts, library, notes, uploads and
 document-to-speech conversion, served on 127.0.0.1:8787 for the Orvantide
 desktop program, for testing and for use without the hosted service."

# Debian's own check: errors fail the build, warnings are printed.
for deb in "$out"/*.deb; do
  lintian --fail-on error --tag-display-limit 0 "$deb"
done

# --- the AppImage and its release archive
appimage=Orvantide_${version}_x86_64.AppImage
bash packaging/appimage/make-appimage.sh "$build/bin/orvantide-appimage-runtime" "$build/bin/orvantide" "$out/$appimage"
archive=$appimage.tar.gz
tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
  -C "$out" -cf - "$appimage" | gzip -9n > "$out/$archive"

# --- signature and update manifest
if [ -z "${ORVANTIDE_SIGNING_KEY:-}" ]; then
  echo "package: ORVANTIDE_SIGNING_KEY is not set; the release archive is not signed and latest.json is not written"
else
  printf '%s\n' "${ORVANTIDE_SIGNING_PASSWORD:-}" |
    minisign -S -s "$ORVANTIDE_SIGNING_KEY" -m "$out/$archive" -x "$out/$archive.minisig" \
      -t "Orvantide $version linux-x86_64" >/dev/null 2>&1 ||
    { echo "package: signing failed" >&2; exit 1; }
  # What the installed programs will check it against.
  printf '%s' "$pubkey" | base64 -d > "$out/stage/updater.pub"
  if ! minisign -V -q -p "$out/stage/updater.pub" -m "$out/$archive" -x "$out/$archive.minisig"; then
    echo "package: the signature does not verify with ORVANTIDE_UPDATER_PUBKEY" >&2
    rm -f "$out/$archive.minisig"
    exit 1
  fi
  base=${ORVANTIDE_DOWNLOAD_URL:-$web_host/desktop-bundles}
  URL="${base%/}/$archive" SIG=$(base64 -w0 < "$out/$archive.minisig") VERSION=$version \
    NOTES=${ORVANTIDE_RELEASE_NOTES:-Orvantide $version} PUB_DATE=$(date -u +%Y-%m-%dT%H:%M:%SZ) \
    node -e '
      const e = process.env;
      const manifest = {
        version: e.VERSION,
        notes: e.NOTES,
        pub_date: e.PUB_DATE,
        platforms: { "linux-x86_64": { url: e.URL, signature: e.SIG } },
      };
      process.stdout.write(JSON.stringify(manifest, null, 2) + "\n");' > "$out/latest.json"
fi

rm -rf "$out/stage"
echo "package: done in $(( $(date +%s) - start )) s"
(cd "$out" && ls -l --time-style=+ | tail -n +2 | awk '{ printf "  %10d  %s\n", $5, $NF }')
