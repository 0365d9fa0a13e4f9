// The web view data directory: local storage, cookies and caches live here so
// the interface's persisted state survives restarts.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace orvantide {

// Thrown for failures that end the program; what() is the description that
// follows "Running the application failed: ".
struct StartError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// <user data dir>/<identifier>, where the user data dir is the XDG data home
// (~/.local/share by default).
std::string data_dir_path(std::string_view user_data_dir, std::string_view identifier);

// Creates the directory with its parents when absent. Throws StartError
// naming the path and the system's reason when it cannot be created.
void ensure_directory(const std::string& path);

// data_dir_path() under g_get_user_data_dir(), created.
std::string prepare_data_dir(std::string_view identifier);

}  // namespace orvantide
