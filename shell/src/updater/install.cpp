#include "updater/install.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "updater/archive.hpp"
#include "updater/fd.hpp"

namespace orvantide::updater {
namespace {

// The lock is taken without waiting: the other copy is installing the same
// kind of update, and this one reports it rather than install it twice.
class InstallLock {
 public:
  static Result<InstallLock> take(const std::string& target) {
    std::string path = install_lock_path(target);
    // The holder removes the file as it lets go, so a lock won on a file
    // that is no longer the one named there is tried again.
    for (int attempt = 0; attempt < 8; ++attempt) {
      Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (!fd) return Error{"could not open the lock " + path + ": " + errno_text(errno)};
      if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
          return Error{"another copy of the program is installing an update of " + target};
        return Error{"could not lock " + path + ": " + errno_text(errno)};
      }
      struct stat held {
      }, named{};
      if (::fstat(fd.get(), &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
          held.st_dev == named.st_dev && held.st_ino == named.st_ino)
        return InstallLock(std::move(path), std::move(fd));
    }
    return Error{"could not lock " + path + ": it keeps being replaced"};
  }

  InstallLock(InstallLock&&) = default;
  InstallLock& operator=(InstallLock&&) = delete;
  ~InstallLock() {
    // Removed while still held, then released by closing.
    if (fd_) ::unlink(path_.c_str());
  }

 private:
  InstallLock(std::string path, Fd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  std::string path_;
  Fd fd_;
};

// A temporary file that is removed unless it became the target.
class TempFile {
 public:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }
  void keep() { path_.clear(); }

 private:
  std::string path_;
};

// ".Orvantide.AppImage.new-" for "Orvantide.AppImage".
std::string temp_prefix(const std::string& name) { return "." + name + ".new-"; }

// What a killed installation left beside the target; called with the lock held.
void remove_stale_temps(const std::string& dir, const std::string& name) {
  g_autoptr(GDir) listing = g_dir_open(dir.c_str(), 0, nullptr);
  if (listing == nullptr) return;
  const std::string prefix = temp_prefix(name);
  while (const gchar* entry = g_dir_read_name(listing)) {
    if (std::string_view(entry).starts_with(prefix)) ::unlink((dir + "/" + entry).c_str());
  }
}

}  // namespace

std::string install_lock_path(const std::string& target) {
  g_autofree gchar* dir = g_path_get_dirname(target.c_str());
  g_autofree gchar* name = g_path_get_basename(target.c_str());
  return std::string(dir) + "/." + name + ".update-lock";
}

Result<void> install_appimage(const std::string& target, std::span<const std::uint8_t> archive,
                              const InstallHooks& hooks) {
  auto reached = [&hooks](InstallStep step) {
    if (hooks.reached) hooks.reached(step);
  };
  struct stat old {};
  if (::stat(target.c_str(), &old) != 0) return Error{target + ": " + errno_text(errno)};
  g_autofree gchar* dir_name = g_path_get_dirname(target.c_str());
  g_autofree gchar* base_name = g_path_get_basename(target.c_str());
  const std::string dir = dir_name;
  const std::string name = base_name;
  Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd) return Error{dir + ": " + errno_text(errno)};

  auto lock = InstallLock::take(target);
  if (!lock) return lock.error();
  reached(InstallStep::Locked);
  remove_stale_temps(dir, name);

  std::string temp_path = dir + "/" + temp_prefix(name) + "XXXXXX";
  Fd out(::mkostemp(temp_path.data(), O_CLOEXEC));
  if (!out) return Error{"Extraction error: " + temp_path + ": " + errno_text(errno)};
  TempFile temp(std::move(temp_path));

  bool begun = false;
  EntrySink sink{
      .begin = [](const std::string&) -> Result<void> { return {}; },
      .write = [&](std::span<const std::uint8_t> block) -> Result<void> {
        auto written = write_all(out.get(), block);
        if (written && !begun) {
          begun = true;
          reached(InstallStep::Writing);
        }
        return written;
      },
  };
  if (auto extracted = extract_appimage(archive, sink); !extracted)
    return Error{"Extraction error: " + extracted.error().message};
  // The running file's bits: it is executable now, so the new one will be.
  if (::fchmod(out.get(), old.st_mode & 07777) != 0 || ::fsync(out.get()) != 0 ||
      ::close(out.release()) != 0)
    return Error{"Extraction error: " + errno_text(errno)};
  reached(InstallStep::Written);

  if (::rename(temp.path().c_str(), target.c_str()) != 0)
    return Error{"could not put the new AppImage in place: " + errno_text(errno)};
  temp.keep();
  reached(InstallStep::Replaced);
  // A file system that cannot sync a folder says so with EINVAL.
  if (::fsync(dir_fd.get()) != 0 && errno != EINVAL)
    return Error{"the new AppImage is in place, but " + dir +
                 " could not be synced: " + errno_text(errno)};
  reached(InstallStep::Synced);
  return {};
}

}  // namespace orvantide::updater
