// The service: its settings, the store, the conversion jobs and the HTTP
// server, put together. The routes are in routes/, one file per resource.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "jobs.hpp"
#include "store/store.hpp"

namespace orvantide::server {

class HttpServer;

struct ServiceConfig {
  std::filesystem::path data_dir;
  std::string host = "127.0.0.1";
  int port = 8787;         // 0 picks a free port
  std::string public_url;  // empty: http://host:port
  std::string secret;      // signs upload forms and media addresses
  bool allow_private_fetch = false;
  size_t max_upload_bytes = 100u << 20;
  size_t max_json_bytes = 1u << 20;
  int upload_form_ttl_s = 3600;
  int workers = 2;
  int http_threads = 128;  // requests handled at once
  int max_connections = 1024;
  int max_connections_per_address = 256;
  int header_timeout_ms = 10000;  // a request's line and headers, whole
  int keep_alive_timeout_ms = 5000;
  int read_timeout_ms = 30000;      // longest pause within a body or an answer
  int max_active_conversions = 20;  // per user
  ConversionLimits conversion_limits;
  bool log_requests = false;
};

class Service {
 public:
  explicit Service(ServiceConfig config);
  ~Service();

  // Binds the listening socket; returns the port. Call before listen().
  int bind();
  // Serves until stop(); starts the conversion workers first.
  bool listen();
  void stop();
  // Only ends listen(); safe from another thread while listen() runs.
  void request_stop();

  Store& store() { return *store_; }
  Jobs& jobs() { return *jobs_; }
  const ServiceConfig& config() const { return config_; }
  const std::string& public_url() const { return public_url_; }
  int port() const { return port_; }

 private:
  void routes();

  ServiceConfig config_;
  std::string public_url_;
  int port_ = 0;
  std::unique_ptr<Store> store_;
  std::unique_ptr<Jobs> jobs_;
  std::unique_ptr<HttpServer> http_;
  std::atomic<bool> stop_requested_{false};
};

}  // namespace orvantide::server
