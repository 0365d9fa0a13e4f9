// Whether an address given for conversion may be fetched: the URL parser
// and the list of literal hosts that are never fetched. Kept on its own so
// that the address policy can be swapped in one place.
#pragma once

#include <optional>
#include <string>

namespace orvantide::server {

// Whether a URL names a loopback, private, link-local or otherwise
// non-public literal address (or localhost) that a conversion must not fetch.
bool is_private_literal_host(const std::string& host);

struct ParsedUrl {
  std::string scheme, host, port, path;
};
std::optional<ParsedUrl> parse_http_url(const std::string& url);

}  // namespace orvantide::server
