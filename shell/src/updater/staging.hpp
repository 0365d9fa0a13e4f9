// The release archive between download and installation. It is streamed
// into a file in a private work directory on the AppImage's file system
// (where the new version needs the room anyway, and not a RAM-backed /tmp),
// then mapped read-only for verification and extraction. Nothing outside
// that directory is touched, and the directory goes with the store.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <orvantide/result.hpp>

namespace orvantide::updater {

// Work directories are named "<prefix>XXXXXX".
inline constexpr std::string_view kWorkDirPrefix = "orvantide-update-";
inline constexpr std::string_view kArchiveName = "release.tar.gz";

struct WorkPlaces {
  // Tried in order for the work directory.
  std::vector<std::string> candidates;
  // The file system a path lies on; replaceable so a test can put a place
  // on "another device".
  std::function<Result<dev_t>(const std::string& path)> device_of;
};

// The system temporary directory, the user's cache directory and the
// directory holding `target`, with stat(2) for devices.
WorkPlaces default_places(const std::string& target);

// A new owner-only work directory on the same file system as `target`.
Result<std::string> make_work_dir(const std::string& target, const WorkPlaces& places);

// Where the downloaded archive is kept until it has been installed.
class ArchiveStore {
 public:
  virtual ~ArchiveStore() = default;
  // Appends a received chunk.
  virtual Result<void> write(std::span<const std::uint8_t> chunk) = 0;
  // Everything written so far; valid while the store lives and is not
  // written to again.
  virtual Result<std::span<const std::uint8_t>> bytes() = 0;
};

// Removes the work directories of downloads that no copy is making any more
// (a copy that was killed or lost power mid-download), in every place; a
// download under way holds a lock on its archive and is left alone, and so
// is anything else in a work directory.
void sweep_abandoned_downloads(const WorkPlaces& places);

// A store in a new work directory for the AppImage at `target`, after the
// abandoned ones are swept away.
Result<std::unique_ptr<ArchiveStore>> stage_archive(const std::string& target,
                                                    const WorkPlaces& places);

}  // namespace orvantide::updater
