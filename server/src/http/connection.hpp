// What the parts of the connection layer share: a connection as the
// watcher and the workers hand it to each other, and the faults that get a
// request refused before (or instead of) its route.
#pragma once

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>

#include "http/http_server.hpp"

namespace orvantide::server {

namespace http {

using Clock = std::chrono::steady_clock;

constexpr size_t kRecvChunk = 16 * 1024;

enum class Fault {
  None,
  BadHeader,
  BadFraming,
  BadBody,
  Coding,
  TooLarge,
  HeadTooLarge,
  Timeout,
  Busy
};

int status_of(Fault f);
const char* reason_of(Fault f);

// The peer's address as text (a mapped IPv4 address as IPv4), and its port when asked.
std::string ip_of(const sockaddr_storage& a, int* port);
// Milliseconds from now until t, never negative, for poll and epoll_wait.
int ms_until(Clock::time_point t);

}  // namespace http

struct HttpServer::Conn {
  using Clock = http::Clock;

  enum class State { Waiting, Busy, Draining };
  int fd = -1;
  std::string address;
  std::string buf;  // received and not yet used: buf[pos..]
  size_t pos = 0;
  size_t scanned = 0;  // the search for the end of the head resumes here
  State state = State::Waiting;
  bool head_started = false;  // bytes (or, at first, the connection) of a request are here
  Clock::time_point head_start;
  Clock::time_point deadline;  // while watched
  bool peer_closed = false;
  size_t served = 0;

  size_t pending() const { return buf.size() - pos; }
  void compact() {
    if (pos == 0) return;
    buf.erase(0, pos);
    scanned = scanned > pos ? scanned - pos : 0;
    pos = 0;
  }
  // Empty lines before a request line are allowed.
  void skip_blank_lines() {
    while (pos < buf.size() && (buf[pos] == '\r' || buf[pos] == '\n')) ++pos;
    scanned = std::max(scanned, pos);
  }
  bool head_complete() {
    skip_blank_lines();
    size_t from = std::max(pos, scanned >= 3 ? scanned - 3 : 0);
    if (buf.find("\r\n\r\n", from) != std::string::npos) return true;
    scanned = buf.size();
    return false;
  }
};

}  // namespace orvantide::server
