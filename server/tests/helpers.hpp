// An in-process service on a free loopback port, and small client helpers.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "service.hpp"

namespace orvantide::server::testing {

struct Account {
  std::string email, password, token, id;
};

struct Reply {
  int status = 0;
  json body;
  std::string raw;
  httplib::Headers headers;
  std::string header(const std::string& name) const;
};

class TestServer {
 public:
  explicit TestServer(std::function<void(ServiceConfig&)> tweak = {});
  ~TestServer();
  // Stops and starts again on the same data directory (and port, when free).
  void restart(std::function<void(ServiceConfig&)> tweak = {});

  Service& service() { return *service_; }
  Store& store() { return service_->store(); }
  const ServiceConfig& config() const { return config_; }
  std::string base() const { return service_->public_url(); }
  std::unique_ptr<httplib::Client> client() const;

  Reply request(const std::string& method, const std::string& path, const std::string& token = "",
                const std::optional<std::string>& body = std::nullopt,
                const httplib::Headers& extra = {}) const;
  Reply get(const std::string& path, const std::string& token = "") const {
    return request("GET", path, token);
  }
  Reply post(const std::string& path, const json& body, const std::string& token = "") const {
    return request("POST", path, token, body.dump());
  }

  // First column of the first row as text; the query's lock is released on return.
  template <typename... Args>
  std::optional<std::string> scalar(const std::string& sql, const Args&... args) {
    auto q = store().db().query(sql, args...);
    if (!q.next() || q.is_null(0)) return std::nullopt;
    return q.text(0);
  }

  Account signup(const std::string& email);
  // A finished item with nested chapters (or a single piece of audio), built
  // directly in the store with small fake MP3 files.
  std::string add_item(const std::string& user_id, const std::string& title, bool chapters = true);

 private:
  void start();
  void stop();
  ServiceConfig config_;
  std::filesystem::path dir_;
  std::unique_ptr<Service> service_;
  std::thread thread_;
};

std::filesystem::path temp_dir(const std::string& tag);

// Posts bytes through an upload form as the browser does; returns the stored file's address.
std::string upload_bytes(TestServer& srv, const Account& a, const std::string& name,
                         const std::string& bytes);
// Polls the queue as the interface does until the entry leaves the working states; its last
// state, or "timeout".
std::string wait_for(TestServer& srv, const Account& a, const std::string& id, int seconds = 120);

// Multipart body with parts in the given order; the part named "file" carries a file.
std::string multipart(const std::vector<std::pair<std::string, std::string>>& parts,
                      const std::string& boundary, const std::string& filename = "doc.pdf",
                      const std::string& file_type = "application/pdf");

// Posts an upload form with a file, as the browser would.
Reply post_upload_form(const TestServer& srv, const json& fields, const std::string& content,
                       const std::string& filename = "paper.pdf");

// Sends bytes as they are on a new connection and returns all the service
// answers until it closes: for requests a client library would not send.
std::string raw_exchange(int port, const std::string& bytes);
// The status code of a raw answer; 0 when there is none.
int raw_status(const std::string& answer);

}  // namespace orvantide::server::testing
