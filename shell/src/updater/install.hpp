// Replacing the AppImage on disk: the current file is moved aside into a
// private work directory on the same file system, the archive's AppImage is
// written in its place, and the old file comes back on any failure.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <orvantide/result.hpp>

namespace orvantide::updater {

// Work directories are named "<prefix>XXXXXX".
inline constexpr std::string_view kWorkDirPrefix = "orvantide-update-";
inline constexpr std::string_view kBackupName = "current_app.AppImage";

struct InstallPlaces {
  // Tried in order for the work directory.
  std::vector<std::string> candidates;
  // The file system a path lies on; replaceable so a test can put a place
  // on "another device".
  std::function<Result<dev_t>(const std::string& path)> device_of;
};

// The system temporary directory, the user's cache directory and the
// directory holding `target`, with stat(2) for devices.
InstallPlaces default_places(const std::string& target);

// A new owner-only work directory on the same file system as `target`.
Result<std::string> make_work_dir(const std::string& target, const InstallPlaces& places);

// Installs the archive's AppImage at `target`, keeping `target`'s permission
// bits. On success the work directory and the backup are gone; on failure
// `target` is the old file again.
Result<void> install_appimage(const std::string& target, std::span<const std::uint8_t> archive,
                              const InstallPlaces& places);

}  // namespace orvantide::updater
