// The release archive: a gzip-compressed tar whose first entry named
// "<something>.AppImage" is the new program.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <orvantide/result.hpp>

namespace orvantide::updater {

// True when the last path component has the extension "AppImage", exact case.
bool is_appimage_name(std::string_view path);

// Where the entry's bytes go: `begin` once the entry is found, then `write`
// per block. An error from either ends the extraction with it.
struct EntrySink {
  std::function<Result<void>(const std::string& path)> begin;
  std::function<Result<void>(std::span<const std::uint8_t> block)> write;
};

// Streams the first AppImage entry into `sink`; entries before it are
// skipped unread and the ones after it are not read. Errors are the cause:
// no such entry, a ".." component in its path, a damaged archive.
Result<void> extract_appimage(std::span<const std::uint8_t> archive, const EntrySink& sink);

}  // namespace orvantide::updater
