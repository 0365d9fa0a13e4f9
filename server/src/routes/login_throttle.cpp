/*
 * Counts failed sign-ins per address in a time-ordered deque, all under one mutex. blocked prunes
 * entries older than the window before counting. A success forgets the address, and past 10000
 * tracked addresses the whole map is emptied.
 */
#include "routes/login_throttle.hpp"

#include "common.hpp"

namespace orvantide::server {

bool LoginThrottle::blocked(const std::string& email) {
  std::lock_guard lock(m_);
  prune(email);
  auto it = fails_.find(email);
  return it != fails_.end() && it->second.size() >= kMax;
}

void LoginThrottle::failed(const std::string& email) {
  std::lock_guard lock(m_);
  if (fails_.size() > 10000) fails_.clear();
  fails_[email].push_back(now_ms());
}

void LoginThrottle::succeeded(const std::string& email) {
  std::lock_guard lock(m_);
  fails_.erase(email);
}

void LoginThrottle::prune(const std::string& email) {
  auto it = fails_.find(email);
  if (it == fails_.end()) return;
  int64_t cutoff = now_ms() - kWindowMs;
  while (!it->second.empty() && it->second.front() < cutoff) it->second.pop_front();
  if (it->second.empty()) fails_.erase(it);
}

}  // namespace orvantide::server
