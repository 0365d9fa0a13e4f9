// Files under the data directory: whole-file reads, atomic writes, and the
// checks that keep client-chosen names inside their folders.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvantide::server {

std::string read_file(const std::filesystem::path& p);

inline constexpr std::filesystem::perms kOwnerReadWrite =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

// A file written in pieces under a temporary name next to its target
// ("<target><tag><8 hex digits>") and moved into place by commit(), so readers
// never see half a file. Dropped again unless committed. A full disk is
// thrown as StorageFull, other failures as std::runtime_error.
class TempFile {
 public:
  TempFile(const std::filesystem::path& target, std::string_view tag,
           std::filesystem::perms perms = kOwnerReadWrite);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  void write(std::string_view data);
  // Flushes to disk, then renames onto the target.
  void commit();

 private:
  [[noreturn]] void fail(const char* what, int err);
  std::filesystem::path target_, tmp_;
  int fd_ = -1;
  bool committed_ = false;
};

// Writes next to the target ("<target>.tmp-…") and renames.
void write_file_atomic(const std::filesystem::path& p, std::string_view data,
                       std::filesystem::perms perms = kOwnerReadWrite);

// Copies a file the same way: on a full disk nothing of the copy stays behind
// (a short copy is StorageFull, never a cut-off target).
void copy_file_atomic(const std::filesystem::path& from, const std::filesystem::path& to,
                      std::filesystem::perms perms = kOwnerReadWrite);

// Whether a name is a temporary one of TempFile ("….tmp-" or "….part-" and
// 8 hex digits), left behind only when the process died while writing.
bool is_temp_file_name(std::string_view name);

// A file name reduced to letters, digits, space, dot, dash and underscore,
// never empty, never "." or "..", at most 120 bytes; a name it returns comes
// back unchanged.
std::string safe_file_name(std::string_view name);

// Storage keys are "uploads/<user>/<random>/<safe name>".
bool is_valid_storage_key(std::string_view key);
std::string storage_key_user(std::string_view key);

// Percent-encodes each path segment; keeps "/".
std::string encode_path(std::string_view path);
std::optional<std::string> decode_percent(std::string_view s);

std::string content_type_for_name(std::string_view name);

}  // namespace orvantide::server
