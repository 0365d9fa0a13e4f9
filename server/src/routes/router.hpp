// What every route shares: a request as its handler sees it (the signed-in
// user, the JSON body, ids from the path), the field readers, and the one
// way failures become error answers.
#pragma once

#include <httplib.h>

#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "store/store.hpp"

namespace orvantide::server {

class HttpServer;

void send_json(httplib::Response& res, const std::string& body, int status = 200);
void send_json(httplib::Response& res, const json& body, int status = 200);
void send_error(httplib::Response& res, int status, const std::string& type,
                const std::string& reason);
// API errors as they are, a wrong field type 400, a full disk 507, anything
// else logged and 500.
void send_failure(const httplib::Request& req, httplib::Response& res, std::exception_ptr ep);

// A text field of a JSON object; a wrong type, a missing required field or
// one longer than max_len is a 400.
std::optional<std::string> string_field(const json& body, const char* key, bool required,
                                        size_t max_len);

// One request as a handler sees it.
struct Call {
  const httplib::Request& req;
  httplib::Response& res;
  User user;  // the signed-in user, on routes that need one
  size_t max_json;

  // The body as a JSON object; anything else is a 400, a body past the limit 413.
  json body() const;
  // Path match i as an id; what cannot be an id names nothing: "<what> not found." (404).
  std::string id_param(size_t i, const char* what) const;
};

enum class Access { kPublic, kSignedIn };

// Registers handlers with the sign-in check and the error answers around them.
class Router {
 public:
  using Handler = std::function<void(Call&)>;

  Router(HttpServer& server, Store& store, size_t max_json);

  void get(const std::string& pattern, Access access, Handler fn);
  void post(const std::string& pattern, Access access, Handler fn);
  void patch(const std::string& pattern, Access access, Handler fn);
  void del(const std::string& pattern, Access access, Handler fn);

  // For a route that reads its body as it arrives.
  HttpServer& server() { return server_; }
  Store& store() { return store_; }

 private:
  httplib::Server::Handler wrap(Access access, Handler fn) const;

  HttpServer& server_;
  Store& store_;
  size_t max_json_;
};

}  // namespace orvantide::server
