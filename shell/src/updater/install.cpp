#include "updater/install.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "updater/archive.hpp"

namespace orvantide::updater {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

// An open file descriptor, closed when the owner goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

Result<void> write_all(int fd, std::span<const std::uint8_t> block) {
  while (!block.empty()) {
    ssize_t n = ::write(fd, block.data(), block.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{errno_text(errno)};
    }
    block = block.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

// Removes the work directory and whatever is left in it (only the backup).
void remove_work_dir(const std::string& dir) {
  std::string backup = dir + "/" + std::string(kBackupName);
  ::unlink(backup.c_str());
  ::rmdir(dir.c_str());
}

}  // namespace

InstallPlaces default_places(const std::string& target) {
  g_autofree gchar* parent = g_path_get_dirname(target.c_str());
  InstallPlaces places;
  places.candidates = {g_get_tmp_dir(), g_get_user_cache_dir(), parent};
  places.device_of = [](const std::string& path) -> Result<dev_t> {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Error{path + ": " + errno_text(errno)};
    return st.st_dev;
  };
  return places;
}

Result<std::string> make_work_dir(const std::string& target, const InstallPlaces& places) {
  auto target_dev = places.device_of(target);
  if (!target_dev) return target_dev.error();
  for (const std::string& place : places.candidates) {
    std::string templ = place + "/" + std::string(kWorkDirPrefix) + "XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) continue;
    auto dev = places.device_of(templ);
    if (dev && *dev == *target_dev && ::chmod(templ.c_str(), 0700) == 0) return templ;
    ::rmdir(templ.c_str());
  }
  return Error{"temp directory is not on the same mount point as the AppImage"};
}

Result<void> install_appimage(const std::string& target, std::span<const std::uint8_t> archive,
                              const InstallPlaces& places) {
  struct stat old {};
  if (::stat(target.c_str(), &old) != 0) return Error{target + ": " + errno_text(errno)};
  auto work = make_work_dir(target, places);
  if (!work) return work.error();
  std::string backup = *work + "/" + std::string(kBackupName);
  if (::rename(target.c_str(), backup.c_str()) != 0) {
    int err = errno;
    remove_work_dir(*work);
    return Error{"could not move the current AppImage aside: " + errno_text(err)};
  }

  // The running file's bits: it is executable now, so the new one will be.
  const mode_t mode = old.st_mode & 07777;
  Fd out;
  EntrySink sink{
      .begin = [&](const std::string&) -> Result<void> {
        out.reset(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (out.get() < 0) return Error{errno_text(errno)};
        return {};
      },
      .write = [&](std::span<const std::uint8_t> block) { return write_all(out.get(), block); },
  };
  Result<void> extracted = extract_appimage(archive, sink);
  if (extracted && out.get() >= 0) {
    if (::fchmod(out.get(), mode) != 0 || ::fsync(out.get()) != 0 || ::close(out.release()) != 0)
      extracted = Error{errno_text(errno)};
  }
  out.reset();

  if (!extracted) {
    // The backup replaces whatever part of the new file was written.
    if (::rename(backup.c_str(), target.c_str()) != 0) {
      int err = errno;
      return Error{"Extraction error: " + extracted.error().message +
                   "; the previous AppImage could not be put back from " + backup + ": " +
                   errno_text(err)};
    }
    remove_work_dir(*work);
    return Error{"Extraction error: " + extracted.error().message};
  }
  remove_work_dir(*work);
  return {};
}

}  // namespace orvantide::updater
