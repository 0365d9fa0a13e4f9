// The version a release signature vouches for. The manifest that names the
// version is not signed; the signature's trusted comment is, and it names
// the release: the minisign tool writes "timestamp:<n>\tfile:<archive>"
// with an archive named "Orvantide_<version>_x86_64.AppImage.tar.gz", and
// the release script writes "Orvantide <version> linux-x86_64".
#pragma once

#include <optional>
#include <string_view>

#include "semver.hpp"

namespace orvantide::updater {

// The one version the comment names, as a word of its own or as a part
// between underscores of a "file:" name; nullopt when it names none, or
// more than one.
std::optional<SemVer> signed_version(std::string_view trusted_comment);

}  // namespace orvantide::updater
