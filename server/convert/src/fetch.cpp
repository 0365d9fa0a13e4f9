// Fetching a document for conversion. The address comes from a user, so the fetch may not be
// turned against the machine or its network: only http(s), every connection's actual address
// is checked (redirects and DNS re-resolution included), and size and time are bounded.
#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "orvantide/address_policy.hpp"
#include "orvantide/convert.hpp"
#include "text.hpp"

namespace orvantide::convert {

namespace {

using namespace detail;

struct Transfer {
  std::vector<uint8_t> body;
  std::size_t max_bytes = 0;
  bool too_big = false;
  bool check_address = true;
  bool refused_address = false;
};

size_t on_data(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t len = size * n;
  if (t->body.size() + len > t->max_bytes) {
    t->too_big = true;
    return 0;  // aborts the transfer
  }
  t->body.insert(t->body.end(), reinterpret_cast<uint8_t*>(data),
                 reinterpret_cast<uint8_t*>(data) + len);
  return len;
}

// Runs for every connection curl makes, with the address it is about to connect to: the one
// place where a name that re-resolves to a private address is still caught.
curl_socket_t on_open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(user);
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
  if (t->check_address && !is_public_address(&address->addr)) {
    t->refused_address = true;
    return CURL_SOCKET_BAD;
  }
  return socket(address->family, address->socktype, address->protocol);
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string normalise_origin(const std::string& origin) {
  auto p = parse_web_address(origin);
  return p ? p->origin() : std::string();
}

const char* kPrivateRefusal =
    "The address points to this computer or a private network, which cannot be fetched";

}  // namespace

FetchResult fetch_url(const std::string& url, const FetchLimits& limits) {
  global_init();
  std::vector<std::string> trusted;
  for (const auto& o : limits.allowed_origins)
    if (auto n = normalise_origin(o); !n.empty()) trusted.push_back(n);

  auto deadline = std::chrono::steady_clock::now() + limits.timeout;
  std::string current = url;
  for (int hop = 0;; ++hop) {
    if (current.size() > 8192) throw ConvertError("The address is too long");
    if (auto colon = current.find(':'); colon != std::string::npos && colon > 0) {
      std::string scheme = lower_ascii(current.substr(0, colon));
      bool plain = std::all_of(scheme.begin(), scheme.end(), [](char ch) {
        return std::isalnum(static_cast<unsigned char>(ch)) || ch == '+' || ch == '-' || ch == '.';
      });
      if (plain && scheme != "http" && scheme != "https")
        throw ConvertError("Only http and https addresses can be fetched, not " + scheme);
    }
    auto parts = parse_web_address(current, Credentials::kAccept);
    if (!parts) throw ConvertError("The address is not a valid web address");
    if (parts->scheme != "http" && parts->scheme != "https")
      throw ConvertError("Only http and https addresses can be fetched, not " + parts->scheme);
    bool is_trusted = std::find(trusted.begin(), trusted.end(), parts->origin()) != trusted.end();
    bool check = !limits.allow_private && !is_trusted;
    // Hosts known to be private are refused before any connection; other names are checked on
    // the address they resolve to, when the connection opens.
    if (check && is_private_host(parts->host)) throw ConvertError(kPrivateRefusal);

    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      throw ConvertError("Fetching the document took longer than " +
                         std::to_string(limits.timeout.count() / 1000) + " s");

    Transfer t;
    t.max_bytes = limits.max_bytes;
    t.check_address = check;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) throw ConvertError("The download could not be started");
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, current.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);  // each hop is checked here
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROXY, "");  // a proxy from the environment would hide the address
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::min<int64_t>(left.count(), 15000)));
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING,
                     "");  // decoded size is what counts against the limit
    curl_easy_setopt(c, CURLOPT_USERAGENT, limits.user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &t);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 0L);
    char errbuf[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);

    CURLcode rc = curl_easy_perform(c);
    if (t.refused_address) throw ConvertError(kPrivateRefusal);
    if (t.too_big || rc == CURLE_FILESIZE_EXCEEDED)
      throw ConvertError("The document is larger than the limit of " +
                         std::to_string(limits.max_bytes / (1024 * 1024)) + " MB");
    if (rc == CURLE_OPERATION_TIMEDOUT)
      throw ConvertError("Fetching the document took longer than " +
                         std::to_string(limits.timeout.count() / 1000) + " s");
    if (rc != CURLE_OK)
      throw ConvertError(std::string("The document could not be fetched: ") +
                         (errbuf[0] ? errbuf : curl_easy_strerror(rc)));

    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 300 && status < 400) {
      char* location = nullptr;
      curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
      if (!location) throw ConvertError("The address redirected without saying where to");
      if (hop >= limits.max_redirects) throw ConvertError("The address redirected too many times");
      current = location;
      continue;
    }
    if (status < 200 || status >= 300)
      throw ConvertError("The address answered with HTTP status " + std::to_string(status));

    FetchResult out;
    out.bytes = std::move(t.body);
    char* type = nullptr;
    curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type);
    if (type) out.content_type = type;
    char* eff = nullptr;
    curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &eff);
    out.final_url = eff ? eff : current;
    return out;
  }
}

}  // namespace orvantide::convert
