// The connection side of the HTTP service. cpp-httplib parses each request and
// calls the routes; connections, time-outs and request bodies are handled here:
//
// - Connections that wait (idle between keep-alive requests, request headers
//   still arriving, the rest of a refused body draining) are watched by one
//   thread; only a complete request head takes a worker thread. A client that
//   trickles its headers, or keeps a connection open, holds no worker.
// - The request line and headers must arrive within a deadline as a whole.
// - Bodies are de-chunked and decompressed here, counted while they are read,
//   and cut off at a limit per route (413); nothing is held whole first.
// - Bytes after one request stay with the connection, so pipelined requests
//   are answered in order.
// - Connections are capped in all and per peer address, and so are requests of
//   one address reading a body at once.
//
// Setup, the hooks into the parser and the refusals are in http_server.cpp;
// accepting and the watcher in watcher.cpp; the worker threads in workers.cpp;
// reading one request (deadlines, framing, decoding, limits) in request_reader.cpp.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace orvantide::server {

struct HttpLimits {
  int threads = 128;  // requests handled at once
  int max_connections = 1024;
  int max_connections_per_address = 256;
  // Requests of one address reading a body at once; 0: half the threads.
  int max_body_readers_per_address = 0;
  std::chrono::milliseconds header_timeout{10000};  // request line and headers, whole
  std::chrono::milliseconds keep_alive_timeout{5000};
  std::chrono::milliseconds read_timeout{30000};  // longest pause within a body
  std::chrono::milliseconds write_timeout{30000};
  // A whole body may take body_timeout plus its size at min_body_rate.
  std::chrono::milliseconds body_timeout{30000};
  size_t min_body_rate = 256 * 1024;  // bytes per second
  // After a refusal, what the client still sends is read and dropped this long,
  // so that it sees the answer instead of a reset connection.
  std::chrono::milliseconds linger_timeout{2000};
  size_t max_header_bytes = 64 * 1024;
  size_t max_requests_per_connection = 1000;
  // Largest decoded body the request may carry; unset: no limit.
  std::function<size_t(const httplib::Request&)> body_limit;
};

class HttpServer : public httplib::Server {
 public:
  // Fills an error answer in the service's own format.
  using Refusal = std::function<void(httplib::Response&, int status, const std::string& reason)>;

  HttpServer(HttpLimits limits, Refusal refusal);
  ~HttpServer() override;

  // As in httplib::Server; the connection layer's refusals (bad headers, a
  // body too large, too slow or undecodable, too many readers) come first.
  HttpServer& set_pre_routing_handler(HandlerWithResponse handler);
  HttpServer& set_error_handler(Handler handler);
  HttpServer& set_post_routing_handler(Handler handler);

  // The packaged library listens with a backlog of 5; call after binding.
  void widen_backlog(int n);

  const HttpLimits& limits() const { return limits_; }

  struct Conn;
  struct Exchange;

 private:
  class Stream;
  class Queue;
  class Watcher;

  bool process_and_close_socket(socket_t sock) override;

  void start();
  void shutdown();
  void watch();
  void work();
  void serve(Conn& c);
  void to_watcher(Conn* c);
  void dispatch(Conn* c);
  void close_conn(Conn* c);
  void linger(Conn* c);
  // Waits until `until` for more bytes of the connection and appends them.
  ssize_t fill(Conn& c, std::chrono::steady_clock::time_point until, bool& timed_out);
  ssize_t send_some(Conn& c, const char* data, size_t size);
  bool take_reader(const std::string& address);
  void give_reader(const std::string& address);
  void send_plain(int fd, int status, const std::string& reason);
  void refuse(const httplib::Request& req, httplib::Response& res, int status, const char* reason);

  HttpLimits limits_;
  Refusal refusal_;
  HandlerWithResponse pre_routing_;
  Handler error_;
  Handler post_routing_;

  std::mutex mutex_;  // the counts, the work queue and the watcher's inbox
  std::unordered_map<std::string, int> per_address_;
  std::unordered_map<std::string, int> readers_;
  size_t open_ = 0;
  std::deque<Conn*> work_;
  std::condition_variable work_cv_;
  std::vector<Conn*> inbox_;

  std::vector<std::thread> workers_;
  std::thread watcher_;
  int epoll_ = -1;
  int wake_ = -1;                // eventfd: the watcher has mail
  int stop_pipe_[2] = {-1, -1};  // readable once stopping: ends every wait
  std::atomic<bool> running_{false};
  std::atomic<bool> stopping_{false};

  static thread_local Exchange* current_;
};

}  // namespace orvantide::server
