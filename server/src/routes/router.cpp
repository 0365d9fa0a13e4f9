/*
 * Wraps each route handler so that it gets a Call holding the request, the response, the signed-in
 * user and the JSON size limit. It also makes every exception end as a JSON error body. For
 * signed-in routes, the bearer token is read and resolved through the account store before the
 * handler runs, and a missing or unknown token is unauthorized. The helpers here write JSON
 * answers, map exceptions to statuses, and read checked text fields, JSON bodies and path ids.
 */
#include "routes/router.hpp"

#include <cctype>
#include <iostream>

#include "common.hpp"
#include "http/http_server.hpp"

namespace orvantide::server {

namespace {

const char* kJson = "application/json";

// The session token as sent. Issued tokens are base64url; anything else,
// including a NUL byte (which get_header_value would silently cut the value
// at) or a second Authorization header, is no token.
std::string request_token(const httplib::Request& req) {
  if (req.headers.count("Authorization") != 1) return "";
  std::string token = req.headers.find("Authorization")->second;
  // The Bearer prefix is optional, so a bare token passes too. The 200-byte limit applies after
  // the prefix is removed.
  if (token.rfind("Bearer ", 0) == 0) token = token.substr(7);
  if (token.size() > 200) return "";
  for (unsigned char c : token)
    if (!std::isalnum(c) && c != '-' && c != '_') return "";
  return token;
}

}  // namespace

void send_json(httplib::Response& res, const std::string& body, int status) {
  res.status = status;
  res.set_content(body, kJson);
}

void send_json(httplib::Response& res, const json& body, int status) {
  send_json(res, body.dump(), status);
}

void send_error(httplib::Response& res, int status, const std::string& type,
                const std::string& reason) {
  res.status = status;
  res.set_content(json{{"error_reason", reason}, {"error_type", type}}.dump(), kJson);
}

void send_failure(const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
  try {
    std::rethrow_exception(ep);
  } catch (const ApiError& e) {
    send_error(res, e.status, e.type, e.what());
  } catch (const json::exception&) {
    send_error(res, 400, "bad_request", "The request has a field of the wrong type.");
  } catch (const std::exception& e) {
    std::cerr << req.method << " " << req.path << " failed: " << e.what() << "\n";
    // Only a std::exception is logged with the method and path. Other thrown values get the same
    // 500 with no log line.
    if (is_storage_full(e))
      send_error(res, 507, "insufficient_storage", kStorageFullReason);
    else
      send_error(res, 500, "server_error", "Something went wrong on our side.");
  } catch (...) {
    send_error(res, 500, "server_error", "Something went wrong on our side.");
  }
}

std::optional<std::string> string_field(const json& body, const char* key, bool required,
                                        size_t max_len) {
  // A missing key and an explicit null are treated the same.
  if (!body.contains(key) || body[key].is_null()) {
    if (required) throw bad_request(std::string("The field ") + key + " is required.");
    return std::nullopt;
  }
  if (!body[key].is_string()) throw bad_request(std::string("The field ") + key + " must be text.");
  const auto& s = body[key].get_ref<const std::string&>();
  // max_len counts the bytes of the UTF-8 text, not its characters.
  if (s.size() > max_len) throw bad_request(std::string("The field ") + key + " is too long.");
  return s;
}

json Call::body() const {
  // The size is checked before parsing, so an oversized body is never parsed.
  if (req.body.size() > max_json)
    throw ApiError(413, "payload_too_large", "The request body is too large.");
  if (trim(req.body).empty()) throw bad_request("The request body must be a JSON object.");
  // With exceptions turned off, bad JSON comes back as a discarded value instead of throwing.
  json j = json::parse(req.body, nullptr, false);
  if (j.is_discarded()) throw bad_request("The request body is not valid JSON.");
  if (!j.is_object()) throw bad_request("The request body must be a JSON object.");
  return j;
}

std::string Call::id_param(size_t i, const char* what) const {
  std::string id = req.matches[i];
  // A malformed id is answered as not found, for example "Chapter not found."
  if (!is_valid_id(id)) throw not_found(std::string(what) + " not found.");
  return id;
}

Router::Router(HttpServer& server, Store& store, size_t max_json)
    : server_(server), store_(store), max_json_(max_json) {}

httplib::Server::Handler Router::wrap(Access access, Handler fn) const {
  // The store is captured by reference and must outlive the server. The handler and the size limit
  // are copied into the closure.
  return [&store = store_, access, fn = std::move(fn), max_json = max_json_](
             const httplib::Request& req, httplib::Response& res) {
    Call call{req, res, {}, max_json};
    try {
      if (access == Access::kSignedIn) {
        std::string token = request_token(req);
        if (token.empty()) throw unauthorized();
        auto user = store.accounts().user_for_token(token);
        if (!user) throw unauthorized();
        call.user = *user;
      }
      fn(call);
    } catch (...) {
      send_failure(req, res, std::current_exception());
    }
  };
}

void Router::get(const std::string& pattern, Access access, Handler fn) {
  server_.Get(pattern, wrap(access, std::move(fn)));
}

void Router::post(const std::string& pattern, Access access, Handler fn) {
  server_.Post(pattern, wrap(access, std::move(fn)));
}

void Router::patch(const std::string& pattern, Access access, Handler fn) {
  server_.Patch(pattern, wrap(access, std::move(fn)));
}

void Router::del(const std::string& pattern, Access access, Handler fn) {
  server_.Delete(pattern, wrap(access, std::move(fn)));
}

}  // namespace orvantide::server
