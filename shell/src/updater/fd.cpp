/*
 * Owns a descriptor that is closed when replaced, and writes a whole buffer by repeating short or
 * interrupted writes, with errno text as the error.
 */
#include "updater/fd.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvantide::updater {

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Result<void> write_all(int fd, std::span<const std::uint8_t> block) {
  while (!block.empty()) {
    ssize_t n = ::write(fd, block.data(), block.size());
    if (n < 0) {
      // An interrupted write is simply retried; any other failure stops at once, and the bytes
      // already written stay written.
      if (errno == EINTR) continue;
      return Error{errno_text(errno)};
    }
    block = block.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::string errno_text(int err) { return std::strerror(err); }

}  // namespace orvantide::updater
