// The worker threads: each takes a connection with a complete request head,
// has the parser read and answer its requests through a Stream, and hands the
// connection back to the watcher when the next request is not there yet.
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "http/connection.hpp"
#include "http/request_reader.hpp"

namespace orvantide::server {

using namespace http;

// ---- the stream the parser reads and writes ----

class HttpServer::Stream final : public httplib::Stream {
 public:
  // Every read goes through the Exchange, so the parser only ever sees bytes that passed its
  // deadlines, framing and limits.
  explicit Stream(Exchange& x) : x_(x) {}
  bool is_readable() const override {
    // Bytes already in the buffer, such as a pipelined request, count as readable without polling
    // the socket.
    if (x_.c.pending() > 0) return true;
    pollfd p{x_.c.fd, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(x_.srv.limits_.read_timeout.count())) > 0;
  }
  bool is_writable() const override {
    pollfd p{x_.c.fd, POLLOUT, 0};
    // An error or hang-up on the socket counts as not writable, even when poll returned.
    return poll(&p, 1, static_cast<int>(x_.srv.limits_.write_timeout.count())) > 0 &&
           !(p.revents & (POLLERR | POLLHUP));
  }
  ssize_t read(char* ptr, size_t size) override { return x_.read(ptr, size); }
  ssize_t write(const char* ptr, size_t size) override { return x_.srv.send_some(x_.c, ptr, size); }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (getpeername(x_.c.fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) ip = ip_of(a, &port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (getsockname(x_.c.fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) ip = ip_of(a, &port);
  }
  socket_t socket() const override { return x_.c.fd; }

 private:
  Exchange& x_;
};

// ---- workers ----

bool HttpServer::take_reader(const std::string& address) {
  std::lock_guard lock(mutex_);
  int& n = readers_[address];
  if (n >= limits_.max_body_readers_per_address) return false;
  ++n;
  return true;
}

void HttpServer::give_reader(const std::string& address) {
  std::lock_guard lock(mutex_);
  // The entry is removed at zero, so the map does not keep idle addresses.
  if (--readers_[address] <= 0) readers_.erase(address);
}

ssize_t HttpServer::fill(Conn& c, Clock::time_point until, bool& timed_out) {
  // An emptied buffer is reset to its start, so it does not grow across requests.
  if (c.pending() == 0) {
    c.buf.clear();
    c.pos = c.scanned = 0;
  }
  if (c.peer_closed) return 0;
  for (;;) {
    if (Clock::now() >= until) {
      timed_out = true;
      return -1;
    }
    // The stop pipe becomes readable on shutdown and ends the wait with -1.
    pollfd p[2] = {{c.fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    int r = poll(p, 2, ms_until(until));
    if (r < 0 && errno != EINTR) return -1;
    // A poll time-out or interruption goes back to the deadline check, which reports timed_out.
    if (r <= 0) continue;
    if (p[1].revents) return -1;
    c.compact();
    size_t old = c.buf.size();
    c.buf.resize(old + kRecvChunk);
    ssize_t n = recv(c.fd, c.buf.data() + old, kRecvChunk, MSG_DONTWAIT);
    c.buf.resize(old + static_cast<size_t>(std::max<ssize_t>(n, 0)));
    if (n > 0) return n;
    if (n == 0) {
      // Recorded so later calls return 0 at once instead of polling a closed socket.
      c.peer_closed = true;
      return 0;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
  }
}

ssize_t HttpServer::send_some(Conn& c, const char* data, size_t size) {
  auto until = Clock::now() + limits_.write_timeout;
  for (;;) {
    ssize_t n = send(c.fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    // A short send returns the count it sent; only a would-block error waits and retries until
    // write_timeout.
    if (n >= 0) return n;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
    if (Clock::now() >= until) return -1;
    pollfd p[2] = {{c.fd, POLLOUT, 0}, {stop_pipe_[0], POLLIN, 0}};
    int r = poll(p, 2, ms_until(until));
    if (r > 0 && p[1].revents) return -1;
  }
}

void HttpServer::work() {
  for (;;) {
    Conn* c = nullptr;
    {
      std::unique_lock lock(mutex_);
      // Once stopping, queued connections are still taken and closed; a worker returns only when
      // the queue is empty.
      work_cv_.wait(lock, [&] { return stopping_ || !work_.empty(); });
      if (work_.empty()) return;
      c = work_.front();
      work_.pop_front();
    }
    if (stopping_)
      close_conn(c);
    else
      serve(*c);
  }
}

void HttpServer::serve(Conn& c) {
  for (;;) {
    Exchange x(*this, c);
    // The head deadline counts from its first byte, so time spent waiting in the watcher is
    // included.
    x.head_deadline = (c.head_started ? c.head_start : Clock::now()) + limits_.header_timeout;
    Stream strm(x);
    // With max_requests_per_connection 1000, the request served when served is 999 is the last,
    // and the parser is told to close after answering.
    bool last = stopping_ || c.served + 1 >= limits_.max_requests_per_connection;
    bool closed = false;
    current_ = &x;
    bool ok =
        process_request(strm, last, closed, [&x](httplib::Request& req) { x.begin_body(req); });
    current_ = nullptr;
    // The body-reader place is given back before the connection is handed on or closed.
    x.release();
    ++c.served;
    if (!ok || closed || last || x.must_close || !x.body_consumed() || stopping_) {
      // A body left unread while the client is still there is drained by linger, so the client
      // sees the answer instead of a reset.
      bool unread = ok && !stopping_ && !c.peer_closed && !x.body_consumed();
      if (unread)
        linger(&c);
      else
        close_conn(&c);
      return;
    }
    // The next request: already here (pipelined), on its way, or not yet sent.
    c.skip_blank_lines();
    // The next head has started only if bytes of it are already buffered.
    c.head_started = c.pending() > 0;
    c.head_start = Clock::now();
    // A complete pipelined head is served by this worker at once, with no trip through the
    // watcher.
    if (c.head_complete()) continue;
    if (c.peer_closed) {
      close_conn(&c);
      return;
    }
    // A partly arrived head gets the header time-out; an empty connection waits only
    // keep_alive_timeout.
    c.deadline = c.head_started ? c.head_start + limits_.header_timeout
                                : Clock::now() + limits_.keep_alive_timeout;
    to_watcher(&c);
    return;
  }
}

}  // namespace orvantide::server
