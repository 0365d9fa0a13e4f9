// Files under the data directory: whole-file reads, atomic writes, and the
// checks that keep client-chosen names inside their folders.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvantide::server {

std::string read_file(const std::filesystem::path& p);
// Writes next to the target and renames, so readers never see half a file.
void write_file_atomic(const std::filesystem::path& p, std::string_view data,
                       std::filesystem::perms perms = std::filesystem::perms::owner_read |
                                                      std::filesystem::perms::owner_write);

// A file name reduced to letters, digits, space, dot, dash and underscore,
// never empty, never "." or "..", at most 120 bytes.
std::string safe_file_name(std::string_view name);

// Storage keys are "uploads/<user>/<random>/<safe name>".
bool is_valid_storage_key(std::string_view key);
std::string storage_key_user(std::string_view key);

// Percent-encodes each path segment; keeps "/".
std::string encode_path(std::string_view path);
std::optional<std::string> decode_percent(std::string_view s);

std::string content_type_for_name(std::string_view name);

}  // namespace orvantide::server
