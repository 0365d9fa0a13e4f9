// Open file descriptors for the updater's own files, and the writes and
// messages that go with them.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include <orvantide/result.hpp>

namespace orvantide::updater {

// One open file descriptor, closed when the owner goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_;
};

// The whole block, retrying short and interrupted writes.
Result<void> write_all(int fd, std::span<const std::uint8_t> block);

// strerror(err), for messages.
std::string errno_text(int err);

}  // namespace orvantide::updater
