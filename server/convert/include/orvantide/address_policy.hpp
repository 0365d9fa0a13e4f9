// Which web addresses a conversion may fetch. The address comes from a user, so a fetch may
// not be turned against this computer or its network. One policy for every place that asks:
// the service refuses an address when a conversion is requested, and the fetcher checks each
// redirect again and the actual address of every connection it opens (a name may resolve
// elsewhere the second time). Both read URLs with libcurl's parser, the one the fetch itself
// uses, so the host that is checked is the host that is fetched.
#pragma once

#include <sys/socket.h>

#include <optional>
#include <string>
#include <string_view>

namespace orvantide::convert {

struct WebAddress {
  std::string scheme;  // lower case
  // Lower case; IPv4 in dotted form however it was written (127.1, 0x7f.1, 2130706433);
  // IPv6 without brackets or zone; international names in their ASCII (punycode) form.
  std::string host;
  int port = 0;                // the scheme's default when none is given; 0 when it has none
  std::string path;            // as written (dot segments and percent escapes kept), "/" at least
  std::string query;           // without the "?"; empty when there is none
  std::string origin() const;  // scheme://host:port, IPv6 in brackets
};

// A user name or password before the host. A person reads http://example.com@127.0.0.1/ as
// example.com, so addresses people enter are refused with one; the fetcher judges the real
// host and passes credentials a redirect carries on, as it always has.
enum class Credentials { kRefuse, kAccept };

// nullopt unless `url` is "scheme://host…" with a host and a valid port (and no user name or
// password unless accepted). An international name is converted as the fetch would convert
// it; when that is impossible (in a locale without UTF-8 the fetch cannot connect to such a
// name either) the address is not valid.
std::optional<WebAddress> parse_web_address(std::string_view url,
                                            Credentials credentials = Credentials::kRefuse);

// True for addresses on the public internet; false for loopback, private, shared (CGNAT),
// link-local, multicast, broadcast, documentation, benchmark and reserved ranges, and for IPv6
// forms that embed such an IPv4 address (mapped, compatible, NAT64, 6to4) or that tunnel to
// one unseen (Teredo).
bool is_public_address(const sockaddr* address);
// The same for a numeric address in text form; nullopt when the text is not an IP address.
std::optional<bool> is_public_ip(std::string_view text);

// True when a host is known not to be on the public internet before any name is looked up:
// localhost and names under it, and numeric addresses in any form a resolver reads (brackets,
// one trailing dot and case are ignored). Other names are decided by the addresses they
// resolve to, which the fetcher checks when it connects.
bool is_private_host(std::string_view host);

// Whether `address` names the service whose own public address is `own`: the same host and
// port, where any two hosts of this computer or its network count as the same host (the
// service is reached as localhost, 127.0.0.1 or a LAN address alike). The scheme is not
// compared.
bool names_same_service(const WebAddress& address, const WebAddress& own);

}  // namespace orvantide::convert
