/*
 * Reads a gzip-compressed tar held in memory with libarchive and streams one entry from it, the
 * first regular file whose name ends in ".AppImage", into a caller's EntrySink. The archive handle
 * is owned by a unique_ptr, so every return path frees it. Headers are walked in order and other
 * entries are skipped; the chosen entry's path is checked for ".." before sink.begin is called,
 * and its data blocks then go to sink.write.
 */
#include "updater/archive.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <array>
#include <memory>

namespace orvantide::updater {
namespace {

struct ArchiveCloser {
  void operator()(struct archive* a) const { archive_read_free(a); }
};

// Checks each '/'-separated component for exactly "..": "a/../b.AppImage" gives true after the
// first step strips "a/", while "a/..b" and "..x" give false.
bool has_parent_component(std::string_view path) {
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    if (path.substr(0, slash) == "..") return true;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return false;
}

// Appends libarchive's own message when it has one, giving "damaged archive: <detail>".
Error archive_error(struct archive* a, const char* what) {
  const char* detail = archive_error_string(a);
  return Error{std::string(what) + (detail != nullptr ? std::string(": ") + detail : "")};
}

}  // namespace

bool is_appimage_name(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  // A leading dot makes a hidden name, not an extension.
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "AppImage";
}

Result<void> extract_appimage(std::span<const std::uint8_t> data, const EntrySink& sink) {
  std::unique_ptr<struct archive, ArchiveCloser> a(archive_read_new());
  if (!a) return Error{"out of memory"};
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_memory(a.get(), data.data(), data.size()) != ARCHIVE_OK)
    return archive_error(a.get(), "not a gzip-compressed tar archive");

  struct archive_entry* entry = nullptr;
  while (true) {
    int status = archive_read_next_header(a.get(), &entry);
    if (status == ARCHIVE_EOF) return Error{"the archive holds no AppImage"};
    // Warnings are tolerated; only ARCHIVE_FAILED or ARCHIVE_FATAL end the read.
    if (status < ARCHIVE_WARN) return archive_error(a.get(), "damaged archive");
    const char* raw_path = archive_entry_pathname(entry);
    // A missing pathname becomes empty, which is_appimage_name rejects, so the entry is skipped.
    std::string path = raw_path != nullptr ? raw_path : "";
    if (archive_entry_filetype(entry) != AE_IFREG || !is_appimage_name(path)) continue;

    if (has_parent_component(path)) return Error{"cannot extract path with parent dir component"};
    if (auto begun = sink.begin(path); !begun) return begun;
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    la_int64_t written = 0;
    while (true) {
      int r = archive_read_data_block(a.get(), &block, &size, &offset);
      // The end of the chosen entry is success; later entries are never read.
      if (r == ARCHIVE_EOF) return {};
      if (r < ARCHIVE_WARN) return archive_error(a.get(), "damaged archive");
      // Sparse entries leave holes; the new file is written densely, a
      // block of zeros at a time whatever the hole's size.
      while (offset > written) {
        static constexpr std::array<std::uint8_t, std::size_t{64} * 1024> kZeros{};
        // A 150000-byte hole is written as 65536, 65536 and then 18928 zero bytes.
        auto n = static_cast<std::size_t>(
            std::min<la_int64_t>(offset - written, static_cast<la_int64_t>(kZeros.size())));
        if (auto w = sink.write({kZeros.data(), n}); !w) return w;
        written += static_cast<la_int64_t>(n);
      }
      if (auto w = sink.write({static_cast<const std::uint8_t*>(block), size}); !w) return w;
      written += static_cast<la_int64_t>(size);
    }
  }
}

}  // namespace orvantide::updater
