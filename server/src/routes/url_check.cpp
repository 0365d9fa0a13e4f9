/*
 * Judges hosts and parses URLs for fetches. is_private_literal_host looks only at the text of a
 * host: localhost names, IPv4 and IPv6 literals, and the loose numeric IPv4 forms that inet_aton
 * accepts. Each is checked against the ranges in private_v4 or the IPv6 tests, and a name that
 * needs DNS is never resolved here. parse_http_url splits a URL into scheme, host, port and path.
 * It keeps bracketed IPv6 hosts in their brackets, which is_private_literal_host strips.
 */
#include "routes/url_check.hpp"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <regex>

#include "common.hpp"

namespace orvantide::server {

namespace {

bool parse_ipv4(const std::string& h, uint8_t out[4]) {
  in_addr a{};
  if (inet_pton(AF_INET, h.c_str(), &a) != 1) return false;
  std::memcpy(out, &a, 4);
  return true;
}

bool private_v4(const uint8_t b[4]) {
  // Ranges by prefix: 0/8, 10/8, 127/8, 169.254/16, 172.16/12, 192.168/16, 100.64/10 and
  // everything from 224 up. For example, 172.20 counts because 20 & 0xF0 == 16, while 172.32 does
  // not.
  return b[0] == 0 || b[0] == 10 || b[0] == 127 || (b[0] == 169 && b[1] == 254) ||
         (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168) ||
         (b[0] == 100 && (b[1] & 0xC0) == 64) || b[0] >= 224;
}

}  // namespace

bool is_private_literal_host(const std::string& raw) {
  std::string h = lower(raw);
  if (!h.empty() && h.back() == '.') h.pop_back();
  // The size test requires a label before the suffix, since ".localhost" alone is ten characters.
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
  // At least one digit is required, so an ordinary name spelled only with hex letters, such as
  // "cafe", stays a name.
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
  // An empty port, as in "host:", is allowed. Otherwise the port must be one to five digits up to
  // 65535, with the length checked first so stoi cannot overflow.
  if (!p.port.empty() && (p.port.size() > 5 || !std::all_of(p.port.begin(), p.port.end(), ::isdigit) ||
                          std::stoi(p.port) > 65535))
    return std::nullopt;
  return p;
}

}  // namespace orvantide::server
