// Failed sign-ins per e-mail address: ten within 15 minutes, and that
// address is answered 429 until the oldest of them is older than that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace orvantide::server {

class LoginThrottle {
 public:
  bool blocked(const std::string& email);
  void failed(const std::string& email);
  void succeeded(const std::string& email);

 private:
  static constexpr size_t kMax = 10;
  static constexpr int64_t kWindowMs = 15 * 60 * 1000;
  void prune(const std::string& email);

  std::mutex m_;
  std::map<std::string, std::deque<int64_t>> fails_;
};

}  // namespace orvantide::server
