// The shell's HTTP GET (libcurl): chosen headers, a redirect limit, https
// unless a request allows plain http, a cap on the body, an optional time
// limit, a callback per received chunk, and a cancel flag that ends the
// transfer. The body goes to a sink: memory for small answers, a file for
// the release archive.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <orvantide/result.hpp>

namespace orvantide::updater {

inline constexpr std::string_view kUserAgent = "orvantide-updater";

// What a download may hold. A manifest is a few hundred bytes; the archive
// holds one AppImage, which is far below its cap.
inline constexpr std::uint64_t kManifestLimit = std::uint64_t{1} << 20;
inline constexpr std::uint64_t kArchiveLimit = std::uint64_t{512} << 20;

struct HttpRequest {
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  long max_redirects = 10;
  // The largest body accepted: a larger announced length fails the exchange
  // before the body is read, a body that grows past it fails it there.
  std::uint64_t max_bytes = 0;
  // Plain http for the address and for redirects; otherwise https only.
  bool allow_http = false;
  // For the whole exchange, in seconds; 0 for none.
  long timeout_seconds = 0;
};

struct HttpStatus {
  long status = 0;
  std::string reason;  // the status's reason phrase
};

struct HttpResponse {
  long status = 0;
  std::string reason;
  std::string body;
};

// The two requests the updater sends: the manifest ("Accept:
// application/json", redirects followed as a browser would) and the release
// archive ("Accept: application/octet-stream", the updater's User-Agent, at
// most 5 redirects), both over https with their caps.
HttpRequest manifest_request(std::string url);
HttpRequest archive_request(std::string url, std::uint64_t max_bytes = kArchiveLimit);

// Called per received chunk with its size and the final response's
// Content-Length when it had a valid one.
using OnChunk = std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>;

// Takes the body chunk by chunk; an error ends the exchange with it.
using BodySink = std::function<Result<void>(std::span<const std::uint8_t> chunk)>;

// Any status is a response; an error means the exchange itself failed
// (connection, TLS, a refused protocol, too many redirects, a body over the
// cap, the sink, cancelled). Nothing thrown by the sink or `on_chunk`
// escapes: it becomes the error.
Result<HttpStatus> http_stream(const HttpRequest& request, const BodySink& sink,
                               const OnChunk& on_chunk, const std::atomic<bool>* cancelled);

// The same with the body in memory.
Result<HttpResponse> http_get(const HttpRequest& request, const OnChunk& on_chunk,
                              const std::atomic<bool>* cancelled);

// The standard reason phrase of a status code ("Not Found"); empty if unknown.
std::string_view reason_phrase(long status);

// "Content-Length" as sent: digits only, fitting 64 bits.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

}  // namespace orvantide::updater
