// Replacing the AppImage on disk so that it is never missing or cut short:
// the archive's AppImage is written to a temporary file in the target's own
// folder and synced, renamed over the target, and the folder is synced.
// Until the rename the target is the old file; after it, the new one. The
// running program keeps its old file open, so it is not disturbed.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include <orvantide/result.hpp>

namespace orvantide::updater {

// The points an installation passes, in order.
enum class InstallStep {
  Locked,    // the lock beside the target is held
  Writing,   // the temporary file holds part of the new AppImage
  Written,   // ... all of it, synced, with the target's permission bits
  Replaced,  // renamed over the target
  Synced,    // the rename is on disk
};

struct InstallHooks {
  // Called as each step is reached; a test ends the process there.
  std::function<void(InstallStep)> reached;
};

// The file beside `target` that an installation holds an flock(2) on, so
// two copies of the program cannot install over each other.
std::string install_lock_path(const std::string& target);

// Installs the archive's AppImage at `target`, keeping `target`'s permission
// bits. On failure `target` is the old file and no temporary file is left.
// Temporary files of an installation that was killed are removed.
Result<void> install_appimage(const std::string& target, std::span<const std::uint8_t> archive,
                              const InstallHooks& hooks = {});

}  // namespace orvantide::updater
