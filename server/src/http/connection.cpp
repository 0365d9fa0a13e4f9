/*
 * Maps request faults to an HTTP status and a reason text, and formats a peer's address. TooLarge
 * gives 413, HeadTooLarge 431, Timeout 408, Coding 415 and Busy 503. None, BadHeader, BadFraming
 * and BadBody fall to 400.
 */
#include "http/connection.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <climits>

namespace orvantide::server::http {

int status_of(Fault f) {
  switch (f) {
    case Fault::TooLarge:
      return 413;
    case Fault::HeadTooLarge:
      return 431;
    case Fault::Timeout:
      return 408;
    case Fault::Coding:
      return 415;
    case Fault::Busy:
      return 503;
    default:
      return 400;
  }
}

const char* reason_of(Fault f) {
  switch (f) {
    case Fault::BadHeader:
      return "A request header contains control characters.";
    case Fault::BadFraming:
      return "The request's length or transfer coding is not valid.";
    case Fault::BadBody:
      return "The request body could not be read.";
    case Fault::Coding:
      return "The request body's content coding is not supported.";
    case Fault::TooLarge:
      return "The request body is too large.";
    case Fault::HeadTooLarge:
      return "The request headers are too large.";
    case Fault::Timeout:
      return "The request took too long to arrive.";
    case Fault::Busy:
      return "The service is busy. Please try again in a moment.";
    default:
      return "Bad request.";
  }
}

// Any other address family gives "" because the buffer starts zeroed. An IPv4-mapped IPv6 address
// prints only its last four bytes, from offset 12, as IPv4.
std::string ip_of(const sockaddr_storage& a, int* port) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (a.ss_family == AF_INET) {
    auto& in = reinterpret_cast<const sockaddr_in&>(a);
    inet_ntop(AF_INET, &in.sin_addr, buf, sizeof buf);
    if (port) *port = ntohs(in.sin_port);
  } else if (a.ss_family == AF_INET6) {
    auto& in6 = reinterpret_cast<const sockaddr_in6&>(a);
    if (port) *port = ntohs(in6.sin6_port);
    if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
      inet_ntop(AF_INET, in6.sin6_addr.s6_addr + 12, buf, sizeof buf);
    } else {
      inet_ntop(AF_INET6, &in6.sin6_addr, buf, sizeof buf);
    }
  }
  return buf;
}

int ms_until(Clock::time_point t) {
  // Rounding up keeps a wait from ending before t. A time already past gives 0, and one beyond the
  // int range gives INT_MAX.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(ms, 0, INT_MAX));
}

}  // namespace orvantide::server::http
