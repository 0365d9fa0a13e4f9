/*
 * Assembles the service. The constructor makes the data directory, the store, the HTTP server with
 * its limits, and the routes. bind() takes the port, settles the public URL and only then creates
 * the jobs, and listen() starts the job workers and serves. Because jobs_ exists only after
 * bind(), listen() needs bind() first. stop() ends both the server and the jobs, and the
 * destructor calls it.
 */
#include "service.hpp"

#include <sys/socket.h>

#include <chrono>
#include <stdexcept>

#include "http/http_server.hpp"
#include "routes/routes.hpp"

namespace fs = std::filesystem;

namespace orvantide::server {

Service::Service(ServiceConfig config) : config_(std::move(config)) {
  fs::create_directories(config_.data_dir);
  store_ = std::make_unique<Store>(config_.data_dir, MediaUrls(config_.public_url, config_.secret));
  HttpLimits limits;
  limits.threads = config_.http_threads;
  limits.max_connections = config_.max_connections;
  limits.max_connections_per_address = config_.max_connections_per_address;
  limits.header_timeout = std::chrono::milliseconds(config_.header_timeout_ms);
  limits.keep_alive_timeout = std::chrono::milliseconds(config_.keep_alive_timeout_ms);
  limits.read_timeout = limits.write_timeout = std::chrono::milliseconds(config_.read_timeout_ms);
  limits.body_timeout = std::chrono::milliseconds(config_.read_timeout_ms);
  // Form uploads carry a file and the form's fields; everything else is JSON.
  size_t upload_limit = config_.max_upload_bytes + (1u << 20), json_limit = config_.max_json_bytes;
  // The extra 1 MiB covers the form fields and the multipart framing. With the default 100 MiB
  // cap, an upload body may reach 105,906,176 bytes, while every other path gets the JSON limit.
  limits.body_limit = [upload_limit, json_limit](const httplib::Request& req) {
    return req.path == "/storage/upload" ? upload_limit : json_limit;
  };
  http_ = std::make_unique<HttpServer>(
      std::move(limits), [](httplib::Response& res, int status, const std::string& reason) {
        // Statuses that the HTTP layer raises itself are given a type name here; any other status
        // gets bad_request.
        const char* type = status == 408   ? "request_timeout"
                           : status == 413 ? "payload_too_large"
                           : status == 415 ? "unsupported_media_type"
                           : status == 431 ? "headers_too_large"
                           : status == 503 ? "server_busy"
                                           : "bad_request";
        send_error(res, status, type, reason);
      });
  routes();
}

Service::~Service() { stop(); }

int Service::bind() {
  // Port 0 takes any free port and returns it. A fixed port returns itself, or -1 if binding
  // fails, which throws below.
  port_ = config_.port == 0 ? http_->bind_to_any_port(config_.host)
                            : (http_->bind_to_port(config_.host, config_.port) ? config_.port : -1);
  if (port_ < 0)
    throw std::runtime_error("cannot listen on " + config_.host + ":" +
                             std::to_string(config_.port));
  http_->widen_backlog(1024);
  // Only the copy that got the port tidies up after a crash.
  store_->clear_unfinished_writes();
  public_url_ = config_.public_url;
  if (public_url_.empty()) {
    std::string h = config_.host;
    if (h == "0.0.0.0" || h == "::" || h.empty()) h = "127.0.0.1";
    if (h.find(':') != std::string::npos) h = "[" + h + "]";
    public_url_ = "http://" + h + ":" + std::to_string(port_);
  }
  while (!public_url_.empty() && public_url_.back() == '/') public_url_.pop_back();
  // Media addresses are based on the public URL, which is settled only once the port is bound.
  store_->media().set_base(public_url_);

  JobsConfig jc;
  jc.workers = config_.workers;
  jc.allow_private_fetch = config_.allow_private_fetch;
  jc.own_origins = {public_url_};
  jc.demo_cache = config_.data_dir / "demo-cache";
  jc.limits = config_.conversion_limits;
  jobs_ = std::make_unique<Jobs>(*store_, jc);
  return port_;
}

bool Service::listen() {
  // A stop requested before listen() counts as a clean end and starts no workers.
  if (stop_requested_) return true;
  jobs_->start();
  // A failed listen_after_bind still counts as success when a stop was requested.
  return http_->listen_after_bind() || stop_requested_;
}

void Service::request_stop() {
  stop_requested_ = true;
  if (http_) http_->stop();
}

void Service::stop() {
  if (http_) http_->stop();
  if (jobs_) jobs_->stop();
}

void Service::routes() {
  auto& svr = *http_;
  svr.set_payload_max_length(config_.max_upload_bytes + (1u << 20));
  svr.set_tcp_nodelay(true);
  // Plain SO_REUSEADDR: the library's default also sets SO_REUSEPORT, which
  // would let a second copy of the service share the port unnoticed.
  svr.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  register_common_routes(svr, config_.log_requests);

  Router router(svr, *store_, config_.max_json_bytes);
  register_account_routes(router);
  register_subscription_routes(router);
  register_library_routes(router, *this);
  register_upload_routes(router, *this);
  register_media_routes(router);
  register_note_routes(router);
}

}  // namespace orvantide::server
