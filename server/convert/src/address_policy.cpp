#include "orvantide/address_policy.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include "text.hpp"

namespace orvantide::convert {

namespace {

bool public_v4(uint32_t a) {  // host byte order
  auto in = [a](uint32_t net, int bits) {
    // A zero-bit prefix is handled apart because shifting a 32-bit value by 32 is undefined
    // behaviour in C++.
    uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
    return (a & mask) == net;
  };
  return !(in(0x00000000, 8) ||   // "this" network
           in(0x0A000000, 8) ||   // private
           in(0x64400000, 10) ||  // shared address space (CGNAT)
           in(0x7F000000, 8) ||   // loopback
           in(0xA9FE0000, 16) ||  // link-local
           in(0xAC100000, 12) ||  // private
           in(0xC0000000, 24) ||  // IETF protocol assignments
           in(0xC0000200, 24) ||  // documentation
           in(0xC0586300, 24) ||  // 6to4 relay anycast
           in(0xC0A80000, 16) ||  // private
           in(0xC6120000, 15) ||  // benchmarking
           in(0xC6336400, 24) ||  // documentation
           in(0xCB007100, 24) ||  // documentation
           in(0xE0000000, 4) ||   // multicast
           in(0xF0000000, 4));    // reserved and broadcast
}

bool public_v6(const in6_addr& a) {
  const uint8_t* b = a.s6_addr;
  // Reads the four bytes at `off` as one IPv4 address in host order, the form public_v4 expects.
  auto v4_at = [b](int off) {
    return (uint32_t{b[off]} << 24) | (uint32_t{b[off + 1]} << 16) | (uint32_t{b[off + 2]} << 8) |
           b[off + 3];
  };
  static const uint8_t zero[16] = {};
  if (std::memcmp(b, zero, 15) == 0 && (b[15] == 0 || b[15] == 1)) return false;  // :: and ::1
  static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::memcmp(b, mapped, 12) == 0) return public_v4(v4_at(12));  // ::ffff:a.b.c.d
  if (std::memcmp(b, zero, 12) == 0) return public_v4(v4_at(12));    // ::a.b.c.d
  static const uint8_t nat64[12] = {0, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0};
  if (std::memcmp(b, nat64, 12) == 0) return public_v4(v4_at(12));                  // 64:ff9b::/96
  // 6to4 addresses start with 2002: and carry their IPv4 address in bytes 2 to 5, not in the last
  // four.
  if (b[0] == 0x20 && b[1] == 0x02) return public_v4(v4_at(2));                     // 6to4
  if ((b[0] & 0xFE) == 0xFC) return false;                                          // unique local
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return false;                          // link-local
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) return false;                          // site-local
  if (b[0] == 0xFF) return false;                                                   // multicast
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0D && b[3] == 0xB8) return false;   // docs
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x00 && b[3] == 0x00) return false;   // Teredo
  if (b[0] == 0x01 && b[1] == 0 && std::memcmp(b + 2, zero, 6) == 0) return false;  // discard
  // Whatever passed the earlier tests is public only if its top three bits are 001, the 2000::/3
  // block.
  return (b[0] & 0xE0) == 0x20;  // only global unicast is routable on the internet
}

// "scheme://" and then the authority. libcurl also reads "http:/host" and "http:///host" as
// http://host/; a user who typed those did not mean them.
bool has_authority(std::string_view url) {
  // The scheme must start with a letter and may hold only letters, digits, '+', '-' and '.';
  // "http:/host" fails here because it has no "://".
  auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0 ||
      !std::isalpha(static_cast<unsigned char>(url[0])))
    return false;
  for (std::size_t i = 1; i < sep; ++i) {
    auto ch = static_cast<unsigned char>(url[i]);
    if (!std::isalnum(ch) && ch != '+' && ch != '-' && ch != '.') return false;
  }
  return sep + 3 < url.size() && url[sep + 3] != '/' && url[sep + 3] != '\\';
}

}  // namespace

std::string WebAddress::origin() const {
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return scheme + "://" + h + ":" + std::to_string(port);
}

std::optional<WebAddress> parse_web_address(std::string_view url, Credentials credentials) {
  // A NUL byte is refused because libcurl gets the URL as a C string, which would end at the NUL
  // and leave the rest unparsed.
  if (!has_authority(url) || url.find('\0') != std::string_view::npos) return std::nullopt;
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  // Dot segments stay as written, so that a path is judged by what the user sent.
  unsigned flags = CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS;
  // With kRefuse, an address carrying a user name or password fails to parse instead of keeping
  // its credentials.
  if (credentials == Credentials::kRefuse) flags |= CURLU_DISALLOW_USER;
  if (!u || curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), flags) != CURLUE_OK)
    return std::nullopt;
  // Copies one part into an owned string and frees libcurl's copy; a missing part or any error
  // gives nullopt.
  auto part = [&](CURLUPart p, unsigned get_flags = 0) -> std::optional<std::string> {
    char* v = nullptr;
    if (curl_url_get(u.get(), p, &v, get_flags) != CURLUE_OK || !v) return std::nullopt;
    std::string s(v);
    curl_free(v);
    return s;
  };
  auto scheme = part(CURLUPART_SCHEME);
  // The fetch converts an international name the same way before it resolves it.
  auto host = part(CURLUPART_HOST, CURLU_PUNYCODE);
  if (!scheme || !host || host->empty()) return std::nullopt;
  WebAddress out;
  out.scheme = detail::lower_ascii(*scheme);
  out.host = detail::lower_ascii(*host);
  // libcurl returns an IPv6 host in brackets; they are removed so the host compares and classifies
  // as a bare address.
  if (out.host.size() >= 2 && out.host.front() == '[' && out.host.back() == ']')
    out.host = out.host.substr(1, out.host.size() - 2);
  if (auto zone = out.host.find('%'); zone != std::string::npos) out.host.resize(zone);
  auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  out.port = port ? std::atoi(port->c_str()) : 0;
  auto path = part(CURLUPART_PATH);
  out.path = path && !path->empty() ? std::move(*path) : std::string(1, '/');
  out.query = part(CURLUPART_QUERY).value_or("");
  return out;
}

bool is_public_address(const sockaddr* address) {
  // A null pointer or any family other than IPv4 and IPv6 counts as not public.
  if (!address) return false;
  if (address->sa_family == AF_INET)
    return public_v4(ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr));
  if (address->sa_family == AF_INET6)
    return public_v6(reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
  return false;
}

// nullopt means the text is no IP literal at all, which is not the same as a literal that is not
// public.
std::optional<bool> is_public_ip(std::string_view text) {
  std::string s(text);
  in_addr v4{};
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) return public_v4(ntohl(v4.s_addr));
  in6_addr v6{};
  if (inet_pton(AF_INET6, s.c_str(), &v6) == 1) return public_v6(v6);
  return std::nullopt;
}

bool is_private_host(std::string_view raw) {
  std::string h = detail::lower_ascii(raw);
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  // Only text containing ':' is treated as IPv6 with a zone; in a name the '%' is kept.
  if (auto zone = h.find('%'); zone != std::string::npos && h.find(':') != std::string::npos)
    h.resize(zone);
  if (!h.empty() && h.back() == '.') h.pop_back();
  if (h == "localhost" || h.ends_with(".localhost")) return true;
  if (auto pub = is_public_ip(h)) return !*pub;
  // Forms that resolvers read as IPv4 but inet_pton does not ("2130706433", "0x7f.1", "127.1").
  bool numeric = !h.empty() && std::all_of(h.begin(), h.end(), [](char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) || c == '.' || c == 'x';
  });
  if (numeric && std::any_of(h.begin(), h.end(),
                             [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    in_addr a{};
    if (inet_aton(h.c_str(), &a) == 1) return !public_v4(ntohl(a.s_addr));
  }
  // false only says that the text itself names no private host.
  return false;
}

bool names_same_service(const WebAddress& address, const WebAddress& own) {
  if (address.port != own.port) return false;
  return address.host == own.host || (is_private_host(address.host) && is_private_host(own.host));
}

}  // namespace orvantide::convert
