// The web view data directory: local storage, cookies and caches live here so
// the interface's persisted state survives restarts.
#pragma once

#include <string>
#include <string_view>

#include <orvantide/result.hpp>

namespace orvantide {

// <user data dir>/<identifier>, where the user data dir is the XDG data home
// (~/.local/share by default).
std::string data_dir_path(std::string_view user_data_dir, std::string_view identifier);

// Creates the directory with its parents when absent. The error names the
// path and the system's reason, on one line.
Result<void> ensure_directory(const std::string& path);

// data_dir_path() under `user_data_dir`, created, then named canonically:
// absolute, symbolic links resolved, no "." or ".." or doubled slashes. Every
// spelling of one folder gives one path, and so one running copy.
Result<std::string> prepare_data_dir(std::string_view user_data_dir, std::string_view identifier);

// The same under g_get_user_data_dir().
Result<std::string> prepare_data_dir(std::string_view identifier);

}  // namespace orvantide
