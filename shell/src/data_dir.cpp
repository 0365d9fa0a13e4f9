/*
 * Finds, creates and canonically names the web view data directory under the user data dir. The
 * folder is made owner-only (0700) with its parents, then resolved with
 * std::filesystem::canonical, and each failure becomes an Error naming the path and the system's
 * reason.
 */
#include "data_dir.hpp"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace orvantide {

std::string data_dir_path(std::string_view user_data_dir, std::string_view identifier) {
  std::string base(user_data_dir);
  std::string id(identifier);
  g_autofree gchar* joined = g_build_filename(base.c_str(), id.c_str(), nullptr);
  return std::string(joined);
}

Result<void> ensure_directory(const std::string& path) {
  if (g_mkdir_with_parents(path.c_str(), 0700) != 0) {
    // Saved at once, since building the message may call code that changes errno.
    int err = errno;
    return Error{"could not create the data directory " + path + ": " + g_strerror(err)};
  }
  return {};
}

Result<std::string> prepare_data_dir(std::string_view user_data_dir, std::string_view identifier) {
  std::string path = data_dir_path(user_data_dir, identifier);
  if (Result<void> made = ensure_directory(path); !made) return made.error();
  // Only an existing folder has a canonical name, hence after creating it.
  std::error_code error;
  // The error_code overload reports failure through `error` instead of throwing.
  std::filesystem::path canonical = std::filesystem::canonical(path, error);
  if (error) return Error{"could not resolve the data directory " + path + ": " + error.message()};
  return canonical.string();
}

Result<std::string> prepare_data_dir(std::string_view identifier) {
  return prepare_data_dir(g_get_user_data_dir(), identifier);
}

}  // namespace orvantide
