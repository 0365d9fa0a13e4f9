// The updater's HTTP GET (libcurl): chosen headers, a redirect limit, the
// body in memory with a callback per received chunk, and a cancel flag that
// ends the transfer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <orvantide/result.hpp>

namespace orvantide::updater {

inline constexpr std::string_view kUserAgent = "orvantide-updater";

struct HttpRequest {
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  long max_redirects = 10;
};

struct HttpResponse {
  long status = 0;
  std::string reason;  // the status's reason phrase
  std::string body;
};

// The two requests the updater sends: the manifest ("Accept:
// application/json", redirects followed as a browser would) and the release
// archive ("Accept: application/octet-stream", the updater's User-Agent, at
// most 5 redirects).
HttpRequest manifest_request(std::string url);
HttpRequest archive_request(std::string url);

// Called per received chunk with its size and the final response's
// Content-Length when it had a valid one.
using OnChunk = std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>;

// Any status is a response; an error means the exchange itself failed
// (connection, TLS, too many redirects, cancelled).
Result<HttpResponse> http_get(const HttpRequest& request, const OnChunk& on_chunk,
                              const std::atomic<bool>* cancelled);

// The standard reason phrase of a status code ("Not Found"); empty if unknown.
std::string_view reason_phrase(long status);

// "Content-Length" as sent: digits only, fitting 64 bits.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

}  // namespace orvantide::updater
