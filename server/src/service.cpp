#include "service.hpp"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <httplib.h>

#include <cctype>
#include <chrono>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <system_error>

#include "common.hpp"
#include "crypto.hpp"
#include "files.hpp"
#include "http_server.hpp"

namespace fs = std::filesystem;

namespace orvantide::server {

namespace {

const char* kJson = "application/json";

void send_json(httplib::Response& res, const std::string& body, int status = 200) {
  res.status = status;
  res.set_content(body, kJson);
}

void send_json(httplib::Response& res, const json& body, int status = 200) {
  send_json(res, body.dump(), status);
}

void send_error(httplib::Response& res, int status, const std::string& type,
                const std::string& reason) {
  res.status = status;
  res.set_content(json{{"error_reason", reason}, {"error_type", type}}.dump(), kJson);
}

void send_storage_full(httplib::Response& res) {
  send_error(res, 507, "insufficient_storage", kStorageFullReason);
}

// The one place a handler's failure becomes an answer: API errors as they
// are, a full disk 507, anything else logged and 500.
void send_failure(const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
  try {
    std::rethrow_exception(ep);
  } catch (const ApiError& e) {
    send_error(res, e.status, e.type, e.what());
  } catch (const json::exception&) {
    send_error(res, 400, "bad_request", "The request has a field of the wrong type.");
  } catch (const std::exception& e) {
    std::cerr << req.method << " " << req.path << " failed: " << e.what() << "\n";
    if (is_storage_full(e))
      send_storage_full(res);
    else
      send_error(res, 500, "server_error", "Something went wrong on our side.");
  } catch (...) {
    send_error(res, 500, "server_error", "Something went wrong on our side.");
  }
}

// The session token as sent. Issued tokens are base64url; anything else,
// including a NUL byte (which get_header_value would silently cut the value
// at) or a second Authorization header, is no token.
std::string request_token(const httplib::Request& req) {
  if (req.headers.count("Authorization") != 1) return "";
  std::string token = req.headers.find("Authorization")->second;
  if (token.rfind("Bearer ", 0) == 0) token = token.substr(7);
  if (token.size() > 200) return "";
  for (unsigned char c : token)
    if (!std::isalnum(c) && c != '-' && c != '_') return "";
  return token;
}

// Form numbers are plain decimal digits: strtoull would read "-1" as the
// largest value there is.
std::optional<uint64_t> form_number(const std::string& s) {
  if (s.empty() || s.size() > 18 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::stoull(s);
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// Field readers: a wrong type or a missing required field is a 400.
std::optional<std::string> string_field(const json& body, const char* key, bool required,
                                        size_t max_len) {
  if (!body.contains(key) || body[key].is_null()) {
    if (required) throw bad_request(std::string("The field ") + key + " is required.");
    return std::nullopt;
  }
  if (!body[key].is_string()) throw bad_request(std::string("The field ") + key + " must be text.");
  const auto& s = body[key].get_ref<const std::string&>();
  if (s.size() > max_len) throw bad_request(std::string("The field ") + key + " is too long.");
  return s;
}

std::string normalize_email(const std::string& raw) {
  std::string e = lower(trim(raw));
  auto at = e.find('@');
  bool ok = e.size() >= 3 && e.size() <= 254 && at != std::string::npos && at > 0 &&
            at + 1 < e.size() && e.find('@', at + 1) == std::string::npos;
  for (char c : e)
    if (std::isspace(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) < 0x20) ok = false;
  if (!ok) throw bad_request("Please enter a valid email address.");
  return e;
}

// Failed sign-ins per address; a burst of them is answered 429 for a while.
class LoginThrottle {
 public:
  bool blocked(const std::string& email) {
    std::lock_guard lock(m_);
    prune(email);
    auto it = fails_.find(email);
    return it != fails_.end() && it->second.size() >= kMax;
  }
  void failed(const std::string& email) {
    std::lock_guard lock(m_);
    if (fails_.size() > 10000) fails_.clear();
    fails_[email].push_back(now_ms());
  }
  void succeeded(const std::string& email) {
    std::lock_guard lock(m_);
    fails_.erase(email);
  }

 private:
  static constexpr size_t kMax = 10;
  static constexpr int64_t kWindowMs = 15 * 60 * 1000;
  void prune(const std::string& email) {
    auto it = fails_.find(email);
    if (it == fails_.end()) return;
    int64_t cutoff = now_ms() - kWindowMs;
    while (!it->second.empty() && it->second.front() < cutoff) it->second.pop_front();
    if (it->second.empty()) fails_.erase(it);
  }
  std::mutex m_;
  std::map<std::string, std::deque<int64_t>> fails_;
};

bool parse_ipv4(const std::string& h, uint8_t out[4]) {
  in_addr a{};
  if (inet_pton(AF_INET, h.c_str(), &a) != 1) return false;
  std::memcpy(out, &a, 4);
  return true;
}

bool private_v4(const uint8_t b[4]) {
  return b[0] == 0 || b[0] == 10 || b[0] == 127 || (b[0] == 169 && b[1] == 254) ||
         (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168) ||
         (b[0] == 100 && (b[1] & 0xC0) == 64) || b[0] >= 224;
}

}  // namespace

bool is_private_literal_host(const std::string& raw) {
  std::string h = lower(raw);
  if (!h.empty() && h.back() == '.') h.pop_back();
  if (h == "localhost" || (h.size() > 10 && h.ends_with(".localhost"))) return true;
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  uint8_t v4[4];
  if (parse_ipv4(h, v4)) return private_v4(v4);
  in6_addr a6{};
  if (inet_pton(AF_INET6, h.c_str(), &a6) == 1) {
    const uint8_t* b = a6.s6_addr;
    bool zero10 = std::all_of(b, b + 10, [](uint8_t x) { return x == 0; });
    if (zero10 && b[10] == 0xFF && b[11] == 0xFF) return private_v4(b + 12);  // mapped IPv4
    bool all_zero_but_last = std::all_of(b, b + 15, [](uint8_t x) { return x == 0; });
    if (all_zero_but_last && (b[15] == 0 || b[15] == 1)) return true;  // :: and ::1
    if ((b[0] & 0xFE) == 0xFC) return true;                           // unique local
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return true;           // link-local
    if (b[0] == 0xFF) return true;                                    // multicast
    return false;
  }
  // Forms that resolvers read as IPv4 but inet_pton does not (e.g. "2130706433", "0x7f.1").
  bool numeric = !h.empty() && std::all_of(h.begin(), h.end(), [](char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) || c == '.' || c == 'x';
  });
  if (numeric && std::any_of(h.begin(), h.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    in_addr a{};
    if (inet_aton(h.c_str(), &a) == 1) {
      std::memcpy(v4, &a, 4);
      return private_v4(v4);
    }
  }
  return false;
}

std::optional<ParsedUrl> parse_http_url(const std::string& url) {
  static const std::regex re(R"(^([A-Za-z][A-Za-z0-9+.-]*)://([^/?#]*)([^#]*)(#.*)?$)");
  std::smatch m;
  if (!std::regex_match(url, m, re)) return std::nullopt;
  ParsedUrl p;
  p.scheme = lower(m[1]);
  std::string authority = m[2];
  if (authority.find('@') != std::string::npos) return std::nullopt;
  p.path = m[3].str().empty() ? "/" : m[3].str();
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    p.host = authority.substr(0, close + 1);
    std::string rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      p.port = rest.substr(1);
    }
  } else {
    auto colon = authority.rfind(':');
    p.host = authority.substr(0, colon);
    if (colon != std::string::npos) p.port = authority.substr(colon + 1);
  }
  if (p.host.empty()) return std::nullopt;
  if (!p.port.empty() && (p.port.size() > 5 || !std::all_of(p.port.begin(), p.port.end(), ::isdigit) ||
                          std::stoi(p.port) > 65535))
    return std::nullopt;
  return p;
}

struct Service::Impl {
  LoginThrottle throttle;
};

Service::Service(ServiceConfig config)
    : config_(std::move(config)), impl_(std::make_unique<Impl>()) {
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
  limits.body_limit = [upload_limit, json_limit](const httplib::Request& req) {
    return req.path == "/storage/upload" ? upload_limit : json_limit;
  };
  http_ = std::make_unique<HttpServer>(std::move(limits), [](httplib::Response& res, int status,
                                                                 const std::string& reason) {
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

Service::~Service() {
  stop();
}

int Service::bind() {
  port_ = config_.port == 0 ? http_->bind_to_any_port(config_.host)
                            : (http_->bind_to_port(config_.host, config_.port) ? config_.port : -1);
  if (port_ < 0) throw std::runtime_error("cannot listen on " + config_.host + ":" + std::to_string(config_.port));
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
  if (stop_requested_) return true;
  jobs_->start();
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
  const size_t max_json = config_.max_json_bytes;
  svr.set_payload_max_length(config_.max_upload_bytes + (1u << 20));
  svr.set_tcp_nodelay(true);
  // Plain SO_REUSEADDR: the library's default also sets SO_REUSEPORT, which
  // would let a second copy of the service share the port unnoticed.
  svr.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });

  // Every answer carries the cross-origin headers. Bodies over their limit
  // are refused by the connection layer (http_server.cpp) as they are read.
  svr.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    std::string origin = req.get_header_value("Origin");
    res.set_header("Access-Control-Allow-Origin", origin.empty() ? "*" : origin);
    res.set_header("Vary", "Origin");
    res.set_header("Access-Control-Expose-Headers", "Location");
    return httplib::Server::HandlerResponse::Unhandled;
  });
  svr.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return;
    switch (res.status) {
      case 404: send_error(res, 404, "not_found", "Not found."); break;
      case 405: send_error(res, 405, "method_not_allowed", "Method not allowed."); break;
      case 413: send_error(res, 413, "payload_too_large", "The request body is too large."); break;
      case 416: send_error(res, 416, "bad_range", "The requested range is not available."); break;
      default:
        send_error(res, res.status, res.status >= 500 ? "server_error" : "bad_request",
                   res.status >= 500 ? "Something went wrong on our side." : "Bad request.");
    }
  });
  svr.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
    send_failure(req, res, ep);
  });
  if (config_.log_requests)
    svr.set_logger([](const httplib::Request& req, const httplib::Response& res) {
      std::cerr << req.method << " " << req.path << " " << res.status << "\n";
    });

  svr.Options(".*", [](const httplib::Request&, httplib::Response& res) {
    res.status = 204;
    res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
    res.set_header("Access-Control-Allow-Headers", "Content-Type, Authorization, Orvantide-Webapp-Version");
    res.set_header("Access-Control-Max-Age", "600");
  });

  Store& store = *store_;
  LoginThrottle& throttle = impl_->throttle;

  struct Ctx {
    const httplib::Request& req;
    httplib::Response& res;
    User user;
    size_t max_json;
    json body() const {
      if (req.body.size() > max_json) throw ApiError(413, "payload_too_large", "The request body is too large.");
      if (trim(req.body).empty()) throw bad_request("The request body must be a JSON object.");
      json j = json::parse(req.body, nullptr, false);
      if (j.is_discarded()) throw bad_request("The request body is not valid JSON.");
      if (!j.is_object()) throw bad_request("The request body must be a JSON object.");
      return j;
    }
  };
  using Fn = std::function<void(Ctx&)>;

  // Wraps a handler: authentication, then errors turned into the error body.
  auto wrap = [&store, max_json](bool auth, Fn fn) {
    return [&store, auth, fn, max_json](const httplib::Request& req, httplib::Response& res) {
      Ctx ctx{req, res, {}, max_json};
      try {
        if (auth) {
          std::string token = request_token(req);
          if (token.empty()) throw unauthorized();
          auto user = store.user_for_token(token);
          if (!user) throw unauthorized();
          ctx.user = *user;
        }
        fn(ctx);
      } catch (...) {
        send_failure(req, res, std::current_exception());
      }
    };
  };

  auto id_param = [](const httplib::Request& req, size_t i, const char* what) {
    std::string id = req.matches[i];
    if (!is_valid_id(id)) throw not_found(std::string(what) + " not found.");
    return id;
  };

  svr.Get("/health", [](const httplib::Request&, httplib::Response& res) {
    send_json(res, json{{"status", "ok"}});
  });

  // ---- accounts ----

  auto login_answer = [](const LoginResult& r) {
    return json{{"Authorization", r.token}, {"_id", r.user.id},
                {"email", r.user.email},    {"podcastURL", ""},
                {"remainingCredits", r.remaining_credits}, {"spotifyURL", ""},
                {"status", "success"}};
  };

  svr.Post("/user/login", wrap(false, [&store, &throttle, login_answer](Ctx& c) {
    json b = c.body();
    std::string email = lower(trim(*string_field(b, "email", true, 254)));
    std::string password = *string_field(b, "password", true, 1024);
    if (throttle.blocked(email))
      throw ApiError(429, "too_many_requests", "Too many sign-in attempts. Please try again later.");
    try {
      auto r = store.login(email, password);
      throttle.succeeded(email);
      send_json(c.res, login_answer(r));
    } catch (const ApiError&) {
      throttle.failed(email);
      throw;
    }
  }));

  auto do_register = [&store, login_answer](Ctx& c, bool with_stripe) {
    json b = c.body();
    std::string email = normalize_email(*string_field(b, "email", true, 1024));
    std::string password = *string_field(b, "password", true, 1024);
    if (password.size() < 8 || password.size() > 128)
      throw bad_request("The password must have 8 to 128 characters.");
    if (with_stripe) string_field(b, "stripeSetupIntentId", true, 255);
    User u = store.create_user(email, password);
    // A completed payment form starts the yearly plan's trial.
    if (with_stripe) store.set_subscription(u.id, "trial");
    LoginResult r{u, store.open_session(u.id), 100};
    send_json(c.res, login_answer(r));
  };
  svr.Post("/user/register", wrap(false, [do_register](Ctx& c) { do_register(c, false); }));
  svr.Post("/user/registerWithStripeSetupIntent",
           wrap(false, [do_register](Ctx& c) { do_register(c, true); }));

  svr.Post("/user/deleteUser", wrap(true, [&store](Ctx& c) {
    store.delete_user(c.user.id);
    send_json(c.res, json{{"status", "success"}});
  }));

  svr.Get("/user/profile", wrap(true, [&store](Ctx& c) {
    send_json(c.res, json{{"data", store.profile(c.user.id)}});
  }));
  svr.Patch("/user/profile", wrap(true, [&store](Ctx& c) {
    json b = c.body();
    if (!b.contains("updates") || !b["updates"].is_object())
      throw bad_request("The field updates must be an object.");
    const json& u = b["updates"];
    for (const char* f : {"first_name", "last_name"}) string_field(u, f, false, 100);
    if (auto dob = string_field(u, "dob", false, 10); dob && !dob->empty() && !is_iso_date(*dob))
      throw bad_request("The date of birth must be a date like 1990-04-23.");
    send_json(c.res, json{{"data", store.patch_profile(c.user.id, u)}});
  }));

  svr.Get("/user/preferences", wrap(true, [&store](Ctx& c) {
    send_json(c.res, store.preferences(c.user.id));
  }));
  svr.Post("/user/preferences", wrap(true, [&store](Ctx& c) {
    json b = c.body();
    if (!b.contains("updates") || !b["updates"].is_object())
      throw bad_request("The field updates must be an object.");
    const json& u = b["updates"];
    if (auto v = string_field(u, "voice", false, 20);
        v && *v != "AMY" && *v != "DAN" && *v != "LIV" && *v != "SCARLETT" && *v != "WILL")
      throw bad_request("Unknown voice.");
    if (auto n = string_field(u, "audio_note_capture", false, 20);
        n && *n != "sentence" && *n != "paragraph")
      throw bad_request("audio_note_capture must be sentence or paragraph.");
    json clean = json::object();
    if (u.contains("voice") && !u["voice"].is_null()) clean["voice"] = u["voice"];
    if (u.contains("audio_note_capture") && !u["audio_note_capture"].is_null())
      clean["audio_note_capture"] = u["audio_note_capture"];
    send_json(c.res, json{{"data", store.update_preferences(c.user.id, clean)}});
  }));

  svr.Get("/user/summary", wrap(true, [&store](Ctx& c) {
    send_json(c.res, store.summary(c.user));
  }));

  svr.Post("/user/post-cancel-survey", wrap(true, [&store](Ctx& c) {
    json b = c.body();
    if (!b.contains("data") || !b["data"].is_object())
      throw bad_request("The field data must be an object.");
    const json& d = b["data"];
    string_field(d, "email", true, 254);
    if (!d.contains("is_user_deleted") || !d["is_user_deleted"].is_boolean())
      throw bad_request("The field is_user_deleted must be true or false.");
    string_field(d, "user_cancel_reason", true, 5000);
    string_field(d, "user_liked_features", true, 5000);
    store.store_survey(c.user.id, d);
    send_json(c.res, json{{"status", "success"}});
  }));

  // ---- subscriptions ----

  svr.Get("/payment/subscriptions", wrap(true, [&store](Ctx& c) {
    send_json(c.res, store.subscriptions(c.user.id));
  }));
  svr.Get("/money/getPaymentDetails", wrap(true, [&store](Ctx& c) {
    send_json(c.res, store.payment_details(c.user.id));
  }));
  svr.Post("/stripe/cancel-subscription", wrap(true, [&store](Ctx& c) {
    store.cancel_web_subscription(c.user.id);
    send_json(c.res, json{{"status", "success"}});
  }));
  svr.Post("/stripe/modify-subscription", wrap(true, [&store](Ctx& c) {
    json b = c.body();
    store.modify_web_subscription(c.user.id, *string_field(b, "stripe_price_id", true, 255));
    send_json(c.res, json{{"status", "success"}});
  }));
  svr.Post("/stripe/get-customer-payment-methods", wrap(true, [&store](Ctx& c) {
    send_json(c.res, json{{"data", store.payment_methods(c.user.id)}});
  }));

  // ---- library ----

  auto list = wrap(true, [&store](Ctx& c) { send_json(c.res, store.library_json(c.user.id)); });
  svr.Get("/audio/?", list);
  svr.Get("/audio/getProcessingQueue", wrap(true, [&store](Ctx& c) {
    send_json(c.res, json{{"processingQueue", store.processing_queue(c.user.id)}});
  }));
  svr.Get("/audio/([^/]+)/chapter/([^/]+)", wrap(true, [&store, id_param](Ctx& c) {
    std::string item = id_param(c.req, 1, "Audio item");
    std::string chapter = id_param(c.req, 2, "Chapter");
    send_json(c.res, json{{"chapter_detail", store.chapter_detail(c.user.id, item, chapter)}});
  }));
  svr.Get("/audio/([^/]+)", wrap(true, [&store, id_param](Ctx& c) {
    std::string item = id_param(c.req, 1, "Audio item");
    send_json(c.res, json{{"data", store.item_json(c.user.id, item)}});
  }));
  svr.Patch("/audio/([^/]+)", wrap(true, [&store, id_param](Ctx& c) {
    std::string item = id_param(c.req, 1, "Audio item");
    json b = c.body();
    std::optional<json> tags;
    if (b.contains("tags")) {
      if (!b["tags"].is_array()) throw bad_request("tags must be a list.");
      if (b["tags"].size() > 100) throw bad_request("An item can have at most 100 tags.");
      tags = json::array();
      static const std::regex color(R"(^#[0-9A-Fa-f]{6}$)");
      for (auto& t : b["tags"]) {
        if (!t.is_object()) throw bad_request("Each tag must be an object.");
        auto label = string_field(t, "label", true, 80);
        auto col = string_field(t, "color", true, 7);
        if (label->empty()) throw bad_request("A tag label must not be empty.");
        if (!std::regex_match(*col, color)) throw bad_request("A tag color must look like #FF6900.");
        tags->push_back({{"label", *label}, {"color", *col}});
      }
    }
    std::optional<std::string> title;
    if (auto t = string_field(b, "title", false, 300)) {
      title = trim(*t);
      if (title->empty()) throw bad_request("The title must not be empty.");
    }
    if (!tags && !title) throw bad_request("Nothing to update: send tags or title.");
    send_json(c.res, json{{"data", store.update_item(c.user.id, item, tags, title)}});
  }));
  svr.Post("/audio/deleteAudioItem", wrap(true, [&store](Ctx& c) {
    json b = c.body();
    std::string item = *string_field(b, "audioConversionId", true, 64);
    if (!is_valid_id(item)) throw not_found("Audio item not found.");
    send_json(c.res, json{{"data", store.delete_item(c.user.id, item)}});
  }));

  // ---- conversions ----

  auto convert = [this, &store](Ctx& c) {
    json b = c.body();
    std::string url = trim(*string_field(b, "url", true, 4096));
    if (url.size() > 2048) throw bad_request("The address is too long.");
    auto p = parse_http_url(url);
    if (!p || (p->scheme != "http" && p->scheme != "https"))
      throw bad_request("Only web addresses starting with http:// or https:// can be converted.");
    for (char ch : url)
      if (static_cast<unsigned char>(ch) <= 0x20 || ch == 0x7f)
        throw bad_request("The address contains spaces or control characters.");
    // An address of this service's own storage is read from disk, and only
    // when the file belongs to the caller.
    std::optional<std::string> upload_key;
    std::string name_hint;
    std::optional<std::string> title;
    auto own = parse_http_url(public_url_);
    std::string own_port = own && !own->port.empty() ? own->port : "80";
    std::string port = p->port.empty() ? (p->scheme == "https" ? "443" : "80") : p->port;
    bool own_host = own && (lower(p->host) == lower(own->host) ||
                            (is_private_literal_host(p->host) && is_private_literal_host(own->host)));
    if (own_host && port == own_port && p->path.rfind("/storage/", 0) == 0) {
      std::string path = p->path.substr(9);
      if (auto q = path.find('?'); q != std::string::npos) path = path.substr(0, q);
      auto key = decode_percent(path);
      if (!key || !is_valid_storage_key(*key)) throw not_found("File not found.");
      auto up = store.upload(*key);
      if (!up || up->user_id != c.user.id) throw not_found("File not found.");
      upload_key = *key;
      name_hint = up->filename;
      auto dot = up->filename.rfind('.');
      title = dot == std::string::npos || dot == 0 ? up->filename : up->filename.substr(0, dot);
    } else if (!config_.allow_private_fetch && is_private_literal_host(p->host)) {
      throw bad_request("Addresses on this computer or a private network cannot be converted.");
    }
    {
      auto q = store.db().query(
          "SELECT COUNT(*) FROM items WHERE user_id = ? AND status IN "
          "('initializing','downloadedPDF','completedExtraction','incomplete') AND hold = 0",
          c.user.id);
      if (q.next() && q.integer(0) >= config_.max_active_conversions)
        throw ApiError(429, "too_many_requests", "Too many conversions are in progress. Please wait for some to finish.");
    }
    json conv = store.create_conversion(c.user.id, url, upload_key, name_hint, title);
    jobs_->enqueue(conv["id"]);
    send_json(c.res, json{{"audioConversion", conv}});
  };
  svr.Post("/audio/convert-url", wrap(true, convert));
  svr.Post("/pdf/convert-audio", wrap(true, convert));

  // ---- uploads ----

  svr.Post("/pdf/get-upload-url", wrap(true, [this](Ctx& c) {
    json b = c.body();
    std::string filename = *string_field(b, "filename", true, 1024);
    if (trim(filename).empty()) throw bad_request("The field filename must not be empty.");
    std::string key = "uploads/" + c.user.id + "/" + new_id() + "/" + safe_file_name(filename);
    // Only a form the upload will accept is handed out.
    if (!is_valid_storage_key(key)) throw bad_request("This file name cannot be used.");
    std::string expires = std::to_string(now_ms() / 1000 + config_.upload_form_ttl_s);
    std::string max_bytes = std::to_string(config_.max_upload_bytes);
    ojson fields;
    fields["key"] = key;
    fields["expires"] = expires;
    fields["max_bytes"] = max_bytes;
    fields["signature"] = hmac_hex(config_.secret, "upload\n" + key + "\n" + expires + "\n" + max_bytes);
    ojson out;
    out["signed_upload_url"] = public_url_ + "/storage/upload";
    out["fields"] = fields;
    send_json(c.res, out.dump());
  }));

  svr.Post("/storage/upload", [this, &store](const httplib::Request& req, httplib::Response& res,
                                             const httplib::ContentReader& reader) {
    // Refusals leave the rest of the body unread, so the connection closes.
    auto refuse = [&res](int status, const char* type, const std::string& reason) {
      send_error(res, status, type, reason);
      res.set_header("Connection", "close");
    };
    if (!req.is_multipart_form_data()) {
      refuse(400, "bad_request", "The upload must be a multipart form.");
      return;
    }
    std::map<std::string, std::string> fields;
    std::string current;
    bool in_file = false, seen_file = false;
    int status = 0;
    std::string type, reason;
    std::string key;  // set once this post holds the form's claim
    std::optional<TempFile> file;
    uint64_t written = 0, limit = 0;
    auto fail = [&](int s, const char* t, const std::string& r) {
      status = s;
      type = t;
      reason = r;
      return false;
    };
    auto fail_on = [&](const std::exception& e) {
      std::cerr << "POST /storage/upload failed: " << e.what() << "\n";
      if (is_storage_full(e)) return fail(507, "insufficient_storage", kStorageFullReason);
      return fail(500, "server_error", "The file could not be stored.");
    };
    static const std::set<std::string> allowed = {"key", "expires", "max_bytes", "signature"};

    bool ok = reader(
        [&](const httplib::MultipartFormData& part) {
          if (seen_file) return fail(400, "bad_request", "The file must be the last part of the form.");
          if (part.name != "file") {
            if (!allowed.count(part.name))
              return fail(403, "forbidden", "The upload form has an unexpected field.");
            current = part.name;
            in_file = false;
            fields[current].clear();
            return true;
          }
          seen_file = true;
          in_file = true;
          for (auto& f : allowed)
            if (!fields.count(f)) return fail(403, "forbidden", "The upload form is incomplete.");
          const std::string& form_key = fields["key"];
          std::string expect = hmac_hex(config_.secret, "upload\n" + form_key + "\n" + fields["expires"] +
                                                            "\n" + fields["max_bytes"]);
          if (!equal_constant_time(expect, fields["signature"]))
            return fail(403, "forbidden", "The upload form's signature does not match.");
          auto expires = form_number(fields["expires"]);
          if (!expires || *expires < static_cast<uint64_t>(now_ms() / 1000))
            return fail(403, "forbidden", "The upload form has expired.");
          auto max_bytes = form_number(fields["max_bytes"]);
          if (!max_bytes) return fail(403, "forbidden", "The upload form is not valid.");
          limit = std::min<uint64_t>(*max_bytes, config_.max_upload_bytes);
          if (!is_valid_storage_key(form_key)) return fail(403, "forbidden", "The upload key is not valid.");
          std::string file_type = part.content_type.empty() ? content_type_for_name(form_key) : part.content_type;
          try {
            // Claimed before a byte is stored: of several posts of one form only
            // one gets past here, and the others never touch its file.
            if (!store.claim_upload(form_key, storage_key_user(form_key),
                                    form_key.substr(form_key.rfind('/') + 1), file_type))
              return fail(403, "forbidden", "This upload form has already been used.");
            key = form_key;
            fs::path dest = store.storage_path(key);
            fs::create_directories(dest.parent_path());
            file.emplace(dest, ".part-");
          } catch (const std::exception& e) {
            return fail_on(e);
          }
          return true;
        },
        [&](const char* data, size_t len) {
          if (!in_file) {
            std::string& v = fields[current];
            if (v.size() + len > 1024) return fail(400, "bad_request", "A form field is too long.");
            v.append(data, len);
            return true;
          }
          written += len;
          if (written > limit)
            return fail(413, "payload_too_large", "The file is larger than this upload form allows.");
          try {
            file->write(std::string_view(data, len));
          } catch (const std::exception& e) {
            return fail_on(e);
          }
          return true;
        });
    if (ok && !status && !seen_file) fail(400, "bad_request", "The upload form has no file.");
    if (!ok && !status) fail(400, "bad_request", "The upload could not be read.");
    bool in_place = false;
    if (!status) {
      try {
        file->commit();
        in_place = true;
        if (!store.finish_upload(key, static_cast<int64_t>(written)))
          fail(403, "forbidden", "The upload form is no longer valid.");
      } catch (const std::exception& e) {
        fail_on(e);
      }
    }
    if (status) {
      // Only the claim's holder gets here with a key, so the file is its own.
      file.reset();
      if (!key.empty()) {
        std::error_code ec;
        if (in_place) fs::remove(store.storage_path(key), ec);
        try {
          store.release_upload(key);
        } catch (const std::exception& e) {
          std::cerr << "upload " << key << " stays claimed until the next start: " << e.what() << "\n";
        }
      }
      refuse(status, type.c_str(), reason);
      return;
    }
    std::string location = public_url_ + "/storage/" + encode_path(key);
    res.status = 201;
    res.set_header("Location", location);
    res.set_content(json{{"location", location}, {"key", key}}.dump(), kJson);
  });

  // Serves a file with one byte range at most. httplib 0.11 does not check
  // ranges against a streamed body, so they are worked out here and taken
  // off the request before it would apply them a second time.
  auto serve_file = [](const httplib::Request& req, httplib::Response& res, const fs::path& path,
                       const std::string& type) {
    std::error_code ec;
    uint64_t size = fs::file_size(path, ec);
    if (ec) throw not_found("File not found.");
    auto in = std::make_shared<std::ifstream>(path, std::ios::binary);
    if (!*in) throw not_found("File not found.");
    uint64_t first = 0, last = size ? size - 1 : 0;
    bool partial = false;
    auto& ranges = const_cast<httplib::Request&>(req).ranges;
    if (ranges.size() == 1) {
      auto [a, b] = ranges.front();
      bool ok = true;
      if (a < 0) {  // the last b bytes
        ok = b > 0 && size > 0;
        first = size > static_cast<uint64_t>(b) ? size - static_cast<uint64_t>(b) : 0;
      } else {
        first = static_cast<uint64_t>(a);
        ok = first < size && (b < 0 || static_cast<uint64_t>(b) >= first);
        if (b >= 0) last = std::min<uint64_t>(static_cast<uint64_t>(b), last);
      }
      if (!ok) {
        ranges.clear();
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        throw ApiError(416, "bad_range", "The requested range is not available.");
      }
      partial = true;
    }
    ranges.clear();  // several ranges at once: the whole file, which is allowed
    res.set_header("Accept-Ranges", "bytes");
    res.set_header("Cache-Control", "private, max-age=86400");
    uint64_t length = size ? last - first + 1 : 0;
    if (partial) {
      res.status = 206;
      res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) +
                                          "/" + std::to_string(size));
    }
    res.set_content_provider(
        static_cast<size_t>(length), type,
        [in, first](size_t offset, size_t len, httplib::DataSink& sink) {
          char buf[64 * 1024];
          in->clear();
          in->seekg(static_cast<std::streamoff>(first + offset));
          size_t n = std::min(len, sizeof buf);
          in->read(buf, static_cast<std::streamsize>(n));
          auto got = in->gcount();
          if (got <= 0) return false;
          return sink.write(buf, static_cast<size_t>(got));
        });
  };

  svr.Get("/storage/(.+)", wrap(true, [&store, serve_file](Ctx& c) {
    std::string key = c.req.matches[1];
    if (!is_valid_storage_key(key)) throw not_found("File not found.");
    auto up = store.upload(key);
    if (!up || up->user_id != c.user.id) throw not_found("File not found.");
    serve_file(c.req, c.res, store.storage_path(key), up->content_type);
  }));

  svr.Get("/media/([^/]+)/([^/]+)/([^/]+)", wrap(false, [&store, serve_file](Ctx& c) {
    std::string item = c.req.matches[1], sig = c.req.matches[2], name = c.req.matches[3];
    static const std::regex names(R"(^(audio\.mp3|cover\.png|ch-[A-Za-z0-9_-]{1,60}\.mp3)$)");
    if (!is_valid_id(item) || !std::regex_match(name, names) || !store.media().verify(item, name, sig))
      throw not_found("File not found.");
    {
      auto q = store.db().query("SELECT 1 FROM items WHERE id = ? AND status = 'complete'", item);
      if (!q.next()) throw not_found("File not found.");
    }
    serve_file(c.req, c.res, store.item_dir(item) / name, content_type_for_name(name));
  }));

  // ---- notes ----

  auto list_notes = wrap(true, [&store](Ctx& c) {
    std::optional<std::string> item, cursor;
    if (c.req.has_param("audio_conversion_id")) {
      item = c.req.get_param_value("audio_conversion_id");
      if (!is_valid_id(*item)) throw not_found("Audio item not found.");
    }
    if (c.req.has_param("cursor_id") && !c.req.get_param_value("cursor_id").empty()) {
      cursor = c.req.get_param_value("cursor_id");
      if (!is_valid_id(*cursor)) throw bad_request("The notes cursor is not valid.");
    }
    int limit = 50;
    if (c.req.has_param("limit")) {
      std::string l = c.req.get_param_value("limit");
      if (l.empty() || l.size() > 4 || !std::all_of(l.begin(), l.end(), ::isdigit) ||
          std::stoi(l) < 1 || std::stoi(l) > 200)
        throw bad_request("limit must be a whole number from 1 to 200.");
      limit = std::stoi(l);
    }
    bool deleted = false;
    if (c.req.has_param("include_deleted")) {
      std::string v = c.req.get_param_value("include_deleted");
      if (v != "true" && v != "false") throw bad_request("include_deleted must be true or false.");
      deleted = v == "true";
    }
    send_json(c.res, json{{"data", store.list_notes(c.user.id, item, limit, cursor, deleted)}});
  });
  svr.Get("/notes/?", list_notes);
  svr.Post("/notes/upsert-many", wrap(true, [&store](Ctx& c) {
    json b = c.body();
    if (!b.contains("notes")) throw bad_request("The field notes is required.");
    send_json(c.res, json{{"data", store.upsert_notes(c.user.id, b["notes"])}});
  }));
  svr.Delete("/notes/([^/]+)", wrap(true, [&store, id_param](Ctx& c) {
    std::string id = id_param(c.req, 1, "Note");
    store.delete_note(c.user.id, id);
    send_json(c.res, json{{"status", "success"}});
  }));
}

}  // namespace orvantide::server
