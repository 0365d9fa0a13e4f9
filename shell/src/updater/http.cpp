/*
 * Performs a GET with libcurl and feeds each body chunk to a caller's sink, while enforcing a byte
 * cap, allowed protocols, redirect and time limits, and a cancel flag. Transfer is the state
 * shared by three C callbacks. on_header keeps the latest status line's reason and Content-Length,
 * on_body checks the cap and feeds the sink, and on_progress polls the cancel flag. A failure
 * stored by a callback takes precedence over libcurl's result code when http_stream maps the
 * outcome to an error. http_get wraps http_stream with a sink that appends to a string.
 */
#include "updater/http.hpp"

#include <curl/curl.h>

#include <charconv>
#include <cstdlib>
#include <exception>
#include <memory>

namespace orvantide::updater {
namespace {

// Lives on http_stream's stack for the whole transfer; its pointers borrow the caller's sink,
// callback and flag for that call only.
struct Transfer {
  const BodySink* sink = nullptr;
  const OnChunk* on_chunk = nullptr;
  const std::atomic<bool>* cancelled = nullptr;
  std::uint64_t max_bytes = 0;
  // Counts bytes accepted by the sink. It never exceeds max_bytes, because on_body refuses a chunk
  // that would pass the cap.
  std::uint64_t received = 0;
  std::string status_reason;
  // Cleared at each status line, so a redirect's length is never applied to the final body.
  std::optional<std::uint64_t> content_length;
  // Why a callback ended the transfer; it wins over libcurl's own code.
  std::optional<Error> failure;
};

Error too_large(std::uint64_t max_bytes) {
  return Error{"the response is larger than the limit of " + std::to_string(max_bytes) + " bytes"};
}

// Leading side drops only spaces and tabs; trailing side also drops CR and LF, because header
// lines arrive with their line ending.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Compares ASCII letters without regard to case, which is enough for header names; all other bytes
// must match exactly.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// libcurl calls these from C: nothing may be thrown through it, so a
// failure is kept and the transfer ended by answering a wrong count.
template <typename Fn>
std::size_t guarded(Transfer* t, Fn&& fn) {
  // Returning 0 for a nonzero count makes libcurl abort the transfer as a failed callback; the
  // failure stored here then replaces libcurl's generic code.
  try {
    return fn();
  } catch (const std::exception& error) {
    t->failure = Error{error.what()};
  } catch (...) {
    t->failure = Error{"unexpected failure while receiving"};
  }
  return 0;
}

// Each response (redirects included) starts with a status line, so the
// values kept are the last response's.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  return guarded(t, [&] {
    // libcurl's line is size * count bytes long and not null-terminated, hence the view.
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      t->content_length.reset();
      t->status_reason.clear();
      // For "HTTP/1.1 404 Not Found\r\n" the second space follows 404, so the reason is "Not
      // Found". "HTTP/2 200" has no second space and leaves the reason empty.
      std::string_view rest = trim(line);
      std::size_t sp1 = rest.find(' ');
      std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : rest.find(' ', sp1 + 1);
      if (sp2 != std::string_view::npos) t->status_reason = std::string(trim(rest.substr(sp2 + 1)));
    } else if (std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      // A malformed value gives nullopt, so the total becomes unknown rather than wrong.
      if (iequals(trim(line.substr(0, colon)), "content-length"))
        t->content_length = parse_content_length(trim(line.substr(colon + 1)));
    }
    return size * count;
  });
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  return guarded(t, [&]() -> std::size_t {
    // Written as n > max - received so that it cannot overflow. With a cap of 100 and 90 received,
    // a 20-byte chunk fails and a 10-byte chunk fits.
    std::size_t n = size * count;
    // An announced length over the cap is refused before its first byte is kept.
    if ((t->content_length && *t->content_length > t->max_bytes) ||
        n > t->max_bytes - t->received) {
      t->failure = too_large(t->max_bytes);
      return 0;
    }
    // The sink's own error becomes the transfer's error, and returning 0 stops libcurl.
    if (auto kept = (*t->sink)({reinterpret_cast<const std::uint8_t*>(data), n}); !kept) {
      t->failure = kept.error();
      return 0;
    }
    t->received += n;
    // An empty on_chunk function is skipped, so the progress callback is optional.
    if (t->on_chunk != nullptr && *t->on_chunk) (*t->on_chunk)(n, t->content_length);
    return n;
  });
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // A nonzero return aborts the transfer, which libcurl reports as CURLE_ABORTED_BY_CALLBACK.
  return t->cancelled != nullptr && t->cancelled->load() ? 1 : 0;
}

struct CurlCloser {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistCloser {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

HttpRequest manifest_request(std::string url) {
  // allow_http and timeout_seconds keep their defaults: https only and no time limit.
  return {.url = std::move(url),
          .headers = {"Accept: application/json"},
          .max_redirects = 10,
          .max_bytes = kManifestLimit};
}

HttpRequest archive_request(std::string url, std::uint64_t max_bytes) {
  return {.url = std::move(url),
          .headers = {"Accept: application/octet-stream", "User-Agent: " + std::string(kUserAgent)},
          .max_redirects = 5,
          .max_bytes = max_bytes};
}

// from_chars takes no sign or space and reports overflow, and the end check refuses trailing
// bytes. "123" gives 123, while "12a" and a 21-digit number give nullopt.
std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc{} || end != value.data() + value.size()) return std::nullopt;
  return n;
}

Result<HttpStatus> http_stream(const HttpRequest& request, const BodySink& sink,
                               const OnChunk& on_chunk, const std::atomic<bool>* cancelled) {
  // Both unique_ptrs free their libcurl objects on every return, including the early errors below.
  std::unique_ptr<CURL, CurlCloser> curl(curl_easy_init());
  if (!curl) return Error{"could not start the HTTP client"};
  std::unique_ptr<curl_slist, SlistCloser> headers;
  for (const std::string& h : request.headers) {
    // curl_slist_append returns the list head and leaves the old list intact on failure. Because
    // the head is usually the same pointer, it is released before reset; otherwise reset would
    // free the list it was just given.
    curl_slist* grown = curl_slist_append(headers.get(), h.c_str());
    if (grown == nullptr) return Error{"out of memory"};
    (void)headers.release();
    headers.reset(grown);
  }
  Transfer t;
  t.sink = &sink;
  t.on_chunk = &on_chunk;
  t.cancelled = cancelled;
  t.max_bytes = request.max_bytes;
  // libcurl writes its detailed message into this buffer during perform; the buffer lives in this
  // frame until then.
  char error[CURL_ERROR_SIZE] = {};
  const char* protocols = request.allow_http ? "http,https" : "https";
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  // The same list governs redirects, so an https address cannot redirect to plain http unless the
  // request allows it.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  // With 0 redirects, following is off and a 3xx comes back as the response itself.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.max_redirects > 0 ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, request.max_redirects);
  // libcurl refuses a larger announced length itself; on_body counts the rest.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_bytes));
  if (request.timeout_seconds > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT, request.timeout_seconds);
  // Keeps libcurl's timeouts from using signals, which is required in a multithreaded process.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // Progress callbacks are off by default; turning them on is what lets on_progress see the cancel
  // flag.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  // The trust store the process was told about (set at start when absent).
  if (const char* file = std::getenv("SSL_CERT_FILE")) curl_easy_setopt(c, CURLOPT_CAINFO, file);
  if (const char* dir = std::getenv("SSL_CERT_DIR")) curl_easy_setopt(c, CURLOPT_CAPATH, dir);

  CURLcode code = curl_easy_perform(c);
  // A stored callback failure wins, because libcurl alone would report only a generic write error
  // for it.
  if (t.failure) return *t.failure;
  if (code != CURLE_OK) {
    if (code == CURLE_ABORTED_BY_CALLBACK) return Error{"the transfer was cancelled"};
    // Comes from libcurl refusing an announced length above MAXFILESIZE, and is reported with the
    // same text as on_body's check.
    if (code == CURLE_FILESIZE_EXCEEDED) return too_large(request.max_bytes);
    std::string detail = error[0] != '\0' ? std::string(error) : curl_easy_strerror(code);
    // Reached when the address or a redirect uses a scheme outside the allowed list.
    if (code == CURLE_UNSUPPORTED_PROTOCOL && !request.allow_http)
      return Error{"only https is allowed: " + detail};
    return Error{std::move(detail)};
  }
  HttpStatus status;
  // When redirects were followed, this is the last response's code.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status.status);
  std::string_view standard = reason_phrase(status.status);
  // A listed code gets the standard phrase; otherwise the server's own text from the last status
  // line is used, and that text may be empty.
  status.reason = standard.empty() ? t.status_reason : std::string(standard);
  return status;
}

Result<HttpResponse> http_get(const HttpRequest& request, const OnChunk& on_chunk,
                              const std::atomic<bool>* cancelled) {
  std::string body;
  auto status = http_stream(
      request,
      [&body](std::span<const std::uint8_t> chunk) -> Result<void> {
        body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        return {};
      },
      on_chunk, cancelled);
  if (!status) return status.error();
  return HttpResponse{status->status, std::move(status->reason), std::move(body)};
}

// Only the listed codes have a phrase; any other, such as 418, gives an empty view so that the
// caller falls back to the server's text.
std::string_view reason_phrase(long status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non Authoritative Information";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 408:
      return "Request Timeout";
    case 410:
      return "Gone";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

}  // namespace orvantide::updater
