// Accepting connections, and the one thread that watches those that wait:
// for the rest of a request head, between keep-alive requests, or draining
// after a refusal. A connection goes to a worker once its head is complete.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_set>
#include <vector>

#include "http/connection.hpp"

namespace orvantide::server {

using namespace http;
using namespace std::chrono_literals;

// ---- accepting ----

bool HttpServer::process_and_close_socket(socket_t sock) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  std::string address =
      getpeername(sock, reinterpret_cast<sockaddr*>(&a), &len) == 0 ? ip_of(a, nullptr) : "";
  bool ok;
  {
    std::lock_guard lock(mutex_);
    auto it = per_address_.find(address);
    ok = running_ && !stopping_ && open_ < static_cast<size_t>(limits_.max_connections) &&
         (it == per_address_.end() || it->second < limits_.max_connections_per_address);
    if (ok) {
      ++open_;
      ++per_address_[address];
    }
  }
  if (!ok) {
    send_plain(sock, 503, reason_of(Fault::Busy));
    ::shutdown(sock, SHUT_RDWR);
    close(sock);
    return false;
  }
  int yes = 1;
  setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  auto* c = new Conn;
  c->fd = sock;
  c->address = std::move(address);
  // The first request's head is due within the header time-out of connecting.
  c->head_started = true;
  c->head_start = Clock::now();
  c->deadline = c->head_start + limits_.header_timeout;
  to_watcher(c);
  return true;
}

// ---- the watcher ----

void HttpServer::to_watcher(Conn* c) {
  {
    std::lock_guard lock(mutex_);
    inbox_.push_back(c);
  }
  uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
}

void HttpServer::dispatch(Conn* c) {
  c->state = Conn::State::Busy;
  {
    std::lock_guard lock(mutex_);
    work_.push_back(c);
  }
  work_cv_.notify_one();
}

void HttpServer::close_conn(Conn* c) {
  close(c->fd);
  {
    std::lock_guard lock(mutex_);
    --open_;
    if (--per_address_[c->address] <= 0) per_address_.erase(c->address);
  }
  delete c;
}

void HttpServer::linger(Conn* c) {
  ::shutdown(c->fd, SHUT_WR);
  c->state = Conn::State::Draining;
  c->buf.clear();
  c->pos = c->scanned = 0;
  c->deadline = Clock::now() + limits_.linger_timeout;
  to_watcher(c);
}

class HttpServer::Watcher {
 public:
  explicit Watcher(HttpServer& s) : s_(s) {}
  void run();

 private:
  void forget(Conn* c);
  void on_ready(Conn* c);
  void drain(Conn* c);
  void take_mail();
  void sweep(Clock::time_point now);

  HttpServer& s_;
  std::unordered_set<Conn*> watched_;
};

void HttpServer::watch() { Watcher(*this).run(); }

void HttpServer::Watcher::run() {
  std::vector<epoll_event> events(256);
  auto next_sweep = Clock::now() + 50ms;
  while (!s_.stopping_) {
    int n =
        epoll_wait(s_.epoll_, events.data(), static_cast<int>(events.size()), ms_until(next_sweep));
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      auto* c = static_cast<Conn*>(events[static_cast<size_t>(i)].data.ptr);
      if (!c)
        take_mail();
      else if (watched_.count(c))
        on_ready(c);
    }
    auto now = Clock::now();
    if (now >= next_sweep) {
      sweep(now);
      next_sweep = now + 50ms;
    }
  }
  for (Conn* c : watched_) s_.close_conn(c);
}

void HttpServer::Watcher::forget(Conn* c) {
  epoll_ctl(s_.epoll_, EPOLL_CTL_DEL, c->fd, nullptr);
  watched_.erase(c);
}

// Reads what has arrived; hands the connection on once a head is complete.
void HttpServer::Watcher::on_ready(Conn* c) {
  if (c->state == Conn::State::Draining) {
    drain(c);
    return;
  }
  for (int i = 0; i < 8 && c->pending() <= s_.limits_.max_header_bytes && !c->peer_closed; ++i) {
    c->compact();
    size_t old = c->buf.size();
    c->buf.resize(old + kRecvChunk);
    ssize_t n = recv(c->fd, c->buf.data() + old, kRecvChunk, MSG_DONTWAIT);
    c->buf.resize(old + static_cast<size_t>(std::max<ssize_t>(n, 0)));
    if (n > 0) continue;
    if (n == 0) {
      c->peer_closed = true;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      forget(c);
      s_.close_conn(c);
      return;
    }
    break;
  }
  bool complete = c->head_complete();
  if (!c->head_started && c->pending() > 0) {
    c->head_started = true;
    c->head_start = Clock::now();
    c->deadline = c->head_start + s_.limits_.header_timeout;
  }
  if (complete || c->pending() > s_.limits_.max_header_bytes) {
    forget(c);
    if (s_.stopping_)
      s_.close_conn(c);
    else
      s_.dispatch(c);
  } else if (c->peer_closed) {
    forget(c);
    s_.close_conn(c);
  }
}

// What the client still sends after a refusal is read and dropped; the
// connection closes when the client does (or at its deadline).
void HttpServer::Watcher::drain(Conn* c) {
  char sink[kRecvChunk];
  for (int i = 0; i < 64; ++i) {
    ssize_t n = recv(c->fd, sink, sizeof sink, MSG_DONTWAIT);
    if (n > 0) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    forget(c);
    s_.close_conn(c);
    return;
  }
}

// Connections handed over by the other threads start being watched.
void HttpServer::Watcher::take_mail() {
  uint64_t count;
  [[maybe_unused]] auto r = ::read(s_.wake_, &count, sizeof count);
  std::vector<Conn*> mail;
  {
    std::lock_guard lock(s_.mutex_);
    mail.swap(s_.inbox_);
  }
  for (Conn* m : mail) {
    if (m->state == Conn::State::Busy) m->state = Conn::State::Waiting;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.ptr = m;
    if (epoll_ctl(s_.epoll_, EPOLL_CTL_ADD, m->fd, &ev) != 0) {
      s_.close_conn(m);
      continue;
    }
    watched_.insert(m);
  }
}

void HttpServer::Watcher::sweep(Clock::time_point now) {
  std::vector<Conn*> late;
  for (Conn* c : watched_)
    if (now >= c->deadline) late.push_back(c);
  for (Conn* c : late) {
    forget(c);
    // A head that started but did not finish in time is answered; an
    // idle connection is just closed.
    if (c->state == Conn::State::Waiting && c->pending() > 0)
      s_.send_plain(c->fd, 408, reason_of(Fault::Timeout));
    s_.close_conn(c);
  }
}

}  // namespace orvantide::server
