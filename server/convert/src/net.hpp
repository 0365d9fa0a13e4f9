#pragma once

#include <sys/socket.h>

#include <optional>
#include <string>

namespace orvantide::convert::detail {

// True for addresses on the public internet; false for loopback, private, shared (CGNAT),
// link-local, multicast, documentation, benchmark and reserved ranges, and for IPv6 forms that
// embed such an IPv4 address.
bool is_public_address(const sockaddr* address);
// The same for a numeric address in text form; nullopt when the text is not an IP address.
std::optional<bool> is_public_ip(const std::string& text);

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // lower case, IPv6 without brackets
  int port = 0;        // default filled in
  std::string origin() const;  // scheme://host:port, IPv6 in brackets
};
// nullopt for anything that is not an absolute URL with a host.
std::optional<UrlParts> parse_url(const std::string& url);

}  // namespace orvantide::convert::detail
