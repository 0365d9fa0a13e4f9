/*
 * Wraps httplib::Server so that accepted connections go to its own watcher thread and worker pool
 * instead of the library's queue. The constructor sizes its limits and installs handlers. These
 * turn a fault, recorded on the thread's current exchange, into a refusal, and force Connection:
 * close after a fault or an unread body. start runs when the library asks for its task queue;
 * shutdown stops the threads and closes the remaining connections and descriptors.
 */
#include "http/http_server.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "http/connection.hpp"
#include "http/request_reader.hpp"

namespace orvantide::server {

using namespace http;

namespace {

// Only 408 and 503 get their standard phrase in the status line that send_plain writes; any other
// status reads "Error".
const char* status_text(int status) {
  switch (status) {
    case 408:
      return "Request Timeout";
    case 503:
      return "Service Unavailable";
    default:
      return "Error";
  }
}

}  // namespace

// Per thread, so each handler reads the fault of the exchange on its own thread.
thread_local HttpServer::Exchange* HttpServer::current_ = nullptr;

// The library hands each accepted connection to its task queue; here that
// only registers it with the watcher, on the accepting thread.
class HttpServer::Queue final : public httplib::TaskQueue {
 public:
  explicit Queue(HttpServer& s) : s_(s) {}
  // Runs the task at once on the accepting thread.
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override { s_.shutdown(); }

 private:
  HttpServer& s_;
};

// ---- setup ----

HttpServer::HttpServer(HttpLimits limits, Refusal refusal)
    : limits_(std::move(limits)), refusal_(std::move(refusal)) {
  // At least one thread. A zero or negative per-address body-reader limit defaults to half the
  // threads, at least 1: 8 threads give 4, and 1 thread gives 1.
  limits_.threads = std::max(1, limits_.threads);
  if (limits_.max_body_readers_per_address <= 0)
    limits_.max_body_readers_per_address = std::max(1, limits_.threads / 2);
  // Every connection is a descriptor; leave room for the database and files.
  rlimit nofile{};
  // With a soft descriptor limit of 1024, connections are capped at 896; with 200, at 100. An
  // unlimited descriptor limit leaves the setting as it is.
  if (getrlimit(RLIMIT_NOFILE, &nofile) == 0 && nofile.rlim_cur != RLIM_INFINITY)
    limits_.max_connections = static_cast<int>(
        std::min<rlim_t>(static_cast<rlim_t>(limits_.max_connections),
                         nofile.rlim_cur > 256 ? nofile.rlim_cur - 128 : nofile.rlim_cur / 2));

  // The library takes whole seconds: 1500 ms becomes 1, and 300 ms is raised to 1.
  auto secs = [](std::chrono::milliseconds ms) {
    return std::max<time_t>(1, static_cast<time_t>(ms.count() / 1000));
  };
  Server::set_keep_alive_max_count(limits_.max_requests_per_connection);
  Server::set_keep_alive_timeout(secs(limits_.keep_alive_timeout));
  Server::set_read_timeout(secs(limits_.read_timeout));
  Server::set_write_timeout(secs(limits_.write_timeout));
  new_task_queue = [this] {
    start();
    return new Queue(*this);
  };

  // The user's hook runs first and can answer on its own. Otherwise a recorded fault is refused
  // before any route runs.
  Server::set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (pre_routing_ && pre_routing_(req, res) == HandlerResponse::Handled)
      return HandlerResponse::Handled;
    if (current_ && current_->fault != Fault::None) {
      refuse(req, res, status_of(current_->fault), reason_of(current_->fault));
      return HandlerResponse::Handled;
    }
    return HandlerResponse::Unhandled;
  });
  // Returning 100 lets the client send its body. Any other status refuses it before the body is
  // sent. The user's hook still runs for its headers, but its body is cleared.
  Server::set_expect_100_continue_handler(
      [this](const httplib::Request& req, httplib::Response& res) {
        if (!current_ || current_->fault == Fault::None) return 100;
        // Refused before the client sends the body at all.
        if (pre_routing_) pre_routing_(req, res);
        res.body.clear();
        refuse(req, res, status_of(current_->fault), reason_of(current_->fault));
        return res.status;
      });
  // With a fault, the fault's refusal replaces the answer unless the answer already has that
  // status and a body.
  Server::set_error_handler(
      HandlerWithResponse([this](const httplib::Request& req, httplib::Response& res) {
        // A read that failed here is the cause of whatever the route answered.
        if (current_ && current_->fault != Fault::None) {
          int status = status_of(current_->fault);
          if (res.status != status || res.body.empty()) {
            res.body.clear();
            refuse(req, res, status, reason_of(current_->fault));
          }
          return HandlerResponse::Handled;
        }
        if (error_) error_(req, res);
        return HandlerResponse::Handled;
      }));
  // must_close ends the connection after this answer. Old Keep-Alive and Connection headers are
  // removed so that only "Connection: close" is sent.
  Server::set_post_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (post_routing_) post_routing_(req, res);
    Exchange* x = current_;
    if (!x) return;
    // A body left unread, or any refusal, ends the connection after this answer.
    if (x->fault != Fault::None || !x->body_consumed() ||
        res.get_header_value("Connection") == "close") {
      x->must_close = true;
      res.headers.erase("Keep-Alive");
      res.headers.erase("Connection");
      res.set_header("Connection", "close");
    }
  });
}

HttpServer::~HttpServer() { shutdown(); }

HttpServer& HttpServer::set_pre_routing_handler(HandlerWithResponse handler) {
  pre_routing_ = std::move(handler);
  return *this;
}

HttpServer& HttpServer::set_error_handler(Handler handler) {
  error_ = std::move(handler);
  return *this;
}

HttpServer& HttpServer::set_post_routing_handler(Handler handler) {
  post_routing_ = std::move(handler);
  return *this;
}

// Calling listen again on the listening socket changes its backlog; the return value is ignored.
void HttpServer::widen_backlog(int n) { ::listen(svr_sock_.load(), n); }

void HttpServer::refuse(const httplib::Request&, httplib::Response& res, int status,
                        const char* reason) {
  res.status = status;
  if (refusal_)
    refusal_(res, status, reason);
  else
    res.set_content(reason, "text/plain");
  // A 503 tells the client to retry after one second.
  if (status == 503) res.set_header("Retry-After", "1");
}

// Returns at once if already running. The eventfd is watched with a null data pointer, and the
// threads start only after every descriptor is set up.
void HttpServer::start() {
  std::lock_guard lock(mutex_);
  if (running_) return;
  stopping_ = false;
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (epoll_ < 0 || wake_ < 0 || pipe2(stop_pipe_, O_CLOEXEC) != 0)
    throw std::runtime_error("cannot set up the connection watcher");
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.ptr = nullptr;
  epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
  running_ = true;
  watcher_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "http-watch");
    watch();
  });
  for (int i = 0; i < limits_.threads; ++i)
    workers_.emplace_back([this] {
      pthread_setname_np(pthread_self(), "http-work");
      work();
    });
}

// Order matters here. Under the lock, the stop flag is set and the stop pipe's write end is
// closed, then the workers are woken and joined. After that, one write to the eventfd wakes the
// watcher to be joined. Connections still queued are closed last, and running_ is cleared so start
// can run again.
void HttpServer::shutdown() {
  {
    std::lock_guard lock(mutex_);
    if (!running_) return;
    stopping_ = true;
    close(stop_pipe_[1]);  // every wait on the stop pipe ends now
    stop_pipe_[1] = -1;
  }
  work_cv_.notify_all();
  for (auto& t : workers_) t.join();
  workers_.clear();
  uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
  if (watcher_.joinable()) watcher_.join();
  std::vector<Conn*> rest;
  {
    std::lock_guard lock(mutex_);
    rest.assign(work_.begin(), work_.end());
    rest.insert(rest.end(), inbox_.begin(), inbox_.end());
    work_.clear();
    inbox_.clear();
  }
  for (Conn* c : rest) close_conn(c);
  close(epoll_);
  close(wake_);
  close(stop_pipe_[0]);
  epoll_ = wake_ = stop_pipe_[0] = -1;
  running_ = false;
}

// A short answer written by the connection layer itself, then the end.
void HttpServer::send_plain(int fd, int status, const std::string& reason) {
  httplib::Response res;
  httplib::Request req;
  refuse(req, res, status, reason.c_str());
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + status_text(status) + "\r\n";
  if (!res.has_header("Content-Type")) res.set_header("Content-Type", "text/plain");
  for (auto& [k, v] : res.headers) out += k + ": " + v + "\r\n";
  out += "Content-Length: " + std::to_string(res.body.size()) + "\r\nConnection: close\r\n\r\n" +
         res.body;
  [[maybe_unused]] auto n = send(fd, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace orvantide::server
