#include "data_dir.hpp"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <cstring>

namespace orvantide {

std::string data_dir_path(std::string_view user_data_dir, std::string_view identifier) {
  std::string base(user_data_dir);
  std::string id(identifier);
  g_autofree gchar* joined = g_build_filename(base.c_str(), id.c_str(), nullptr);
  return std::string(joined);
}

Result<void> ensure_directory(const std::string& path) {
  if (g_mkdir_with_parents(path.c_str(), 0700) != 0) {
    int err = errno;
    return Error{"could not create the data directory " + path + ": " + g_strerror(err)};
  }
  return {};
}

Result<std::string> prepare_data_dir(std::string_view identifier) {
  std::string path = data_dir_path(g_get_user_data_dir(), identifier);
  if (Result<void> made = ensure_directory(path); !made) return made.error();
  return path;
}

}  // namespace orvantide
