/*
 * Stages a downloaded archive on disk: stage_archive sweeps abandoned work directories, makes a
 * new owner-only one on the target's file system, and creates the archive file under an exclusive
 * lock held by FileStore. FileStore appends chunks until bytes() maps the file read-only, after
 * which writes are refused so the span stays valid; its destructor unmaps, closes (dropping the
 * lock) and removes the file and directory.
 */
#include "updater/staging.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "updater/fd.hpp"

namespace orvantide::updater {
namespace {

// The archive in its work directory, mapped once it is complete.
class FileStore final : public ArchiveStore {
 public:
  FileStore(std::string dir, std::string path, Fd fd)
      : dir_(std::move(dir)), path_(std::move(path)), fd_(std::move(fd)) {}
  FileStore(const FileStore&) = delete;
  FileStore& operator=(const FileStore&) = delete;

  // The mapping is undone before the descriptor closes, which drops the lock; then the file and
  // the directory are removed, and rmdir leaves the directory if anything else is in it.
  ~FileStore() override {
    if (map_ != nullptr) ::munmap(map_, size_);
    fd_.reset();
    ::unlink(path_.c_str());
    ::rmdir(dir_.c_str());
  }

  Result<void> write(std::span<const std::uint8_t> chunk) override {
    if (map_ != nullptr) return Error{"the download is already complete"};
    if (auto w = write_all(fd_.get(), chunk); !w)
      return Error{"could not keep the download in " + dir_ + ": " + w.error().message};
    return {};
  }

  Result<std::span<const std::uint8_t>> bytes() override {
    if (map_ == nullptr) {
      struct stat st {};
      if (::fstat(fd_.get(), &st) != 0) return Error{path_ + ": " + errno_text(errno)};
      // An empty file is returned as an empty span without mapping, since mmap refuses a zero
      // length.
      if (st.st_size == 0) return std::span<const std::uint8_t>();
      void* map = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE,
                         fd_.get(), 0);
      if (map == MAP_FAILED) return Error{path_ + ": " + errno_text(errno)};
      map_ = map;
      size_ = static_cast<std::size_t>(st.st_size);
    }
    return std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(map_), size_);
  }

 private:
  std::string dir_;
  std::string path_;
  Fd fd_;
  void* map_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace

WorkPlaces default_places(const std::string& target) {
  g_autofree gchar* parent = g_path_get_dirname(target.c_str());
  WorkPlaces places;
  // All three are copied into std::string before g_autofree frees the parent's name.
  places.candidates = {g_get_tmp_dir(), g_get_user_cache_dir(), parent};
  places.device_of = [](const std::string& path) -> Result<dev_t> {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Error{path + ": " + errno_text(errno)};
    return st.st_dev;
  };
  return places;
}

Result<std::string> make_work_dir(const std::string& target, const WorkPlaces& places) {
  auto target_dev = places.device_of(target);
  if (!target_dev) return target_dev.error();
  for (const std::string& place : places.candidates) {
    // mkdtemp fills in the XXXXXX; a place where it fails is skipped.
    std::string templ = place + "/" + std::string(kWorkDirPrefix) + "XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) continue;
    auto dev = places.device_of(templ);
    // A directory on another device is removed and the next place tried; if no place qualifies,
    // including an empty list, the error below is returned.
    if (dev && *dev == *target_dev && ::chmod(templ.c_str(), 0700) == 0) return templ;
    ::rmdir(templ.c_str());
  }
  return Error{"temp directory is not on the same mount point as the AppImage"};
}

void sweep_abandoned_downloads(const WorkPlaces& places) {
  for (const std::string& place : places.candidates) {
    std::vector<std::string> dirs;
    // Names are collected first and acted on after closedir, so nothing is removed while the
    // directory is being read.
    if (DIR* d = ::opendir(place.c_str())) {
      while (dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name.starts_with(kWorkDirPrefix)) dirs.push_back(place + "/" + std::string(name));
      }
      ::closedir(d);
    }
    for (const std::string& dir : dirs) {
      std::string path = dir + "/" + std::string(kArchiveName);
      // O_NOFOLLOW refuses an archive that is a symbolic link.
      Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      // Not ours, or a download that is still being made.
      if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
      ::unlink(path.c_str());
      // Fails, as it should, when anything else is in the directory.
      ::rmdir(dir.c_str());
    }
  }
}

Result<std::unique_ptr<ArchiveStore>> stage_archive(const std::string& target,
                                                    const WorkPlaces& places) {
  sweep_abandoned_downloads(places);
  auto dir = make_work_dir(target, places);
  if (!dir) return dir.error();
  std::string path = *dir + "/" + std::string(kArchiveName);
  // O_EXCL makes the archive file new; the lock taken next marks the download as live to any
  // sweep.
  Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  // Held while the store lives: the mark of a download under way.
  if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    // errno is saved before unlink and rmdir can overwrite it.
    int err = errno;
    ::unlink(path.c_str());
    ::rmdir(dir->c_str());
    return Error{path + ": " + errno_text(err)};
  }
  return std::unique_ptr<ArchiveStore>(
      std::make_unique<FileStore>(std::move(*dir), std::move(path), std::move(fd)));
}

}  // namespace orvantide::updater
