// Fetching a document for conversion. The address comes from a user, so the fetch may not be
// turned against the machine or its network: only http(s), every connection's actual address
// is checked (redirects and DNS re-resolution included), and size and time are bounded.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "net.hpp"
#include "orvantide/convert.hpp"
#include "text.hpp"

namespace orvantide::convert {

namespace detail {

namespace {

bool public_v4(uint32_t a) {  // host byte order
  auto in = [a](uint32_t net, int bits) {
    uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
    return (a & mask) == net;
  };
  return !(in(0x00000000, 8) ||     // "this" network
           in(0x0A000000, 8) ||     // private
           in(0x64400000, 10) ||    // shared address space (CGNAT)
           in(0x7F000000, 8) ||     // loopback
           in(0xA9FE0000, 16) ||    // link-local
           in(0xAC100000, 12) ||    // private
           in(0xC0000000, 24) ||    // IETF protocol assignments
           in(0xC0000200, 24) ||    // documentation
           in(0xC0586300, 24) ||    // 6to4 relay anycast
           in(0xC0A80000, 16) ||    // private
           in(0xC6120000, 15) ||    // benchmarking
           in(0xC6336400, 24) ||    // documentation
           in(0xCB007100, 24) ||    // documentation
           in(0xE0000000, 4) ||     // multicast
           in(0xF0000000, 4));      // reserved and broadcast
}

bool public_v6(const in6_addr& a) {
  const uint8_t* b = a.s6_addr;
  auto v4_at = [b](int off) {
    return (uint32_t{b[off]} << 24) | (uint32_t{b[off + 1]} << 16) | (uint32_t{b[off + 2]} << 8) |
           b[off + 3];
  };
  static const uint8_t zero[16] = {};
  if (std::memcmp(b, zero, 15) == 0 && (b[15] == 0 || b[15] == 1)) return false;  // :: and ::1
  static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::memcmp(b, mapped, 12) == 0) return public_v4(v4_at(12));           // ::ffff:a.b.c.d
  if (std::memcmp(b, zero, 12) == 0) return public_v4(v4_at(12));             // ::a.b.c.d
  static const uint8_t nat64[12] = {0, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0};
  if (std::memcmp(b, nat64, 12) == 0) return public_v4(v4_at(12));            // 64:ff9b::/96
  if (b[0] == 0x20 && b[1] == 0x02) return public_v4(v4_at(2));               // 6to4
  if ((b[0] & 0xFE) == 0xFC) return false;                                    // unique local
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return false;                    // link-local
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) return false;                    // site-local
  if (b[0] == 0xFF) return false;                                             // multicast
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0D && b[3] == 0xB8) return false;  // docs
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x00 && b[3] == 0x00) return false;  // Teredo
  if (b[0] == 0x01 && b[1] == 0 && std::memcmp(b + 2, zero, 6) == 0) return false;  // discard
  return (b[0] & 0xE0) == 0x20;  // only global unicast is routable on the internet
}

}  // namespace

bool is_public_address(const sockaddr* address) {
  if (!address) return false;
  if (address->sa_family == AF_INET)
    return public_v4(ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr));
  if (address->sa_family == AF_INET6)
    return public_v6(reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
  return false;
}

std::optional<bool> is_public_ip(const std::string& text) {
  sockaddr_in v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    return is_public_address(reinterpret_cast<sockaddr*>(&v4));
  }
  sockaddr_in6 v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    return is_public_address(reinterpret_cast<sockaddr*>(&v6));
  }
  return std::nullopt;
}

std::string UrlParts::origin() const {
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return scheme + "://" + h + ":" + std::to_string(port);
}

std::optional<UrlParts> parse_url(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  auto part = [&](CURLUPart p, unsigned flags = 0) -> std::optional<std::string> {
    char* v = nullptr;
    if (curl_url_get(u.get(), p, &v, flags) != CURLUE_OK || !v) return std::nullopt;
    std::string s(v);
    curl_free(v);
    return s;
  };
  auto scheme = part(CURLUPART_SCHEME);
  auto host = part(CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return std::nullopt;
  UrlParts out;
  out.scheme = lower_ascii(*scheme);
  out.host = lower_ascii(*host);
  if (out.host.size() >= 2 && out.host.front() == '[' && out.host.back() == ']')
    out.host = out.host.substr(1, out.host.size() - 2);
  if (auto zone = out.host.find('%'); zone != std::string::npos) out.host.resize(zone);
  auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  out.port = port ? std::atoi(port->c_str()) : 0;
  return out;
}

}  // namespace detail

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
  auto p = parse_url(origin);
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
    auto parts = parse_url(current);
    if (!parts) throw ConvertError("The address is not a valid web address");
    if (parts->scheme != "http" && parts->scheme != "https")
      throw ConvertError("Only http and https addresses can be fetched, not " + parts->scheme);
    bool is_trusted = std::find(trusted.begin(), trusted.end(), parts->origin()) != trusted.end();
    bool check = !limits.allow_private && !is_trusted;
    // Numeric hosts are refused before any connection; names are checked on the address
    // they resolve to, when the connection opens.
    if (check)
      if (auto pub = is_public_ip(parts->host); pub && !*pub) throw ConvertError(kPrivateRefusal);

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
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min<int64_t>(left.count(), 15000)));
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");  // decoded size is what counts against the limit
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
