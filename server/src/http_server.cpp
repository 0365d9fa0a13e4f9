/*
 * Runs an HTTP/1.1 server on top of httplib::Server with its own connection handling. Accepted
 * sockets go to one epoll watcher thread, which buffers bytes until a request head is complete and
 * then queues the connection for a pool of worker threads. A worker runs the library's request
 * processing over a Stream backed by a per-request Exchange, which enforces deadlines, size
 * limits, framing checks, content decoding and a per-address cap on clients waiting on bodies.
 * Failures are recorded as a Fault and turned into refusals by the library's handler hooks, which
 * find the exchange through the thread_local current_. The inbox, work queue and per-address
 * counts are guarded by mutex_; the wake_ eventfd rouses the watcher, and closing the stop pipe's
 * write end interrupts every blocking wait during shutdown.
 */
#include "http_server.hpp"

#include <arpa/inet.h>
#include <brotli/decode.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_set>

namespace orvantide::server {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Bytes asked of each recv, and the size of the buffer that coded body bytes are read into before
// decoding.
constexpr size_t kRecvChunk = 16 * 1024;
// Longest chunk-size or trailer line accepted, not counting its LF; a longer line fails with
// BadBody.
constexpr size_t kMaxChunkLine = 4096;
// Cap on all trailer lines of a chunked body together, counting 2 bytes per line for its CRLF.
constexpr size_t kMaxTrailerBytes = 16 * 1024;

// The first failure seen in an exchange; None means the request is still acceptable.
enum class Fault { None, BadHeader, BadFraming, BadBody, Coding, TooLarge, HeadTooLarge, Timeout, Busy };

// BadHeader, BadFraming and BadBody, and also None, fall through to 400.
int status_of(Fault f) {
  switch (f) {
    case Fault::TooLarge: return 413;
    case Fault::HeadTooLarge: return 431;
    case Fault::Timeout: return 408;
    case Fault::Coding: return 415;
    case Fault::Busy: return 503;
    default: return 400;
  }
}

const char* reason_of(Fault f) {
  switch (f) {
    case Fault::BadHeader: return "A request header contains control characters.";
    case Fault::BadFraming: return "The request's length or transfer coding is not valid.";
    case Fault::BadBody: return "The request body could not be read.";
    case Fault::Coding: return "The request body's content coding is not supported.";
    case Fault::TooLarge: return "The request body is too large.";
    case Fault::HeadTooLarge: return "The request headers are too large.";
    case Fault::Timeout: return "The request took too long to arrive.";
    case Fault::Busy: return "The service is busy. Please try again in a moment.";
    default: return "Bad request.";
  }
}

// send_plain is called with 408 and 503 here; any other status gets the generic text.
const char* status_text(int status) {
  switch (status) {
    case 408: return "Request Timeout";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

// Control characters other than tab, raw or decoded from %XX by the parser.
bool has_control(const std::string& s) {
  // For example "a\tb" passes, while "a\r\nb" and a string holding DEL (0x7f) fail.
  return std::any_of(s.begin(), s.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7f;
  });
}

// Strips spaces and tabs at both ends, then lowercases; " Chunked\t" becomes "chunked", and an
// all-blank value becomes empty.
std::string trim_lower(std::string s) {
  auto a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  s = s.substr(a, s.find_last_not_of(" \t") - a + 1);
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Text form of a peer address, used as the key for per-address limits. An IPv4-mapped IPv6 address
// is written as plain IPv4, so both forms of one client share a count. An unknown family gives an
// empty string and leaves *port untouched.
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
      // The last four bytes of a mapped address hold the IPv4 address.
      inet_ntop(AF_INET, in6.sin6_addr.s6_addr + 12, buf, sizeof buf);
    } else {
      inet_ntop(AF_INET6, &in6.sin6_addr, buf, sizeof buf);
    }
  }
  return buf;
}

// Rounds up, so a poll does not wake a millisecond before the deadline and spin. Past deadlines
// give 0, and very distant ones are clamped to INT_MAX.
int ms_until(Clock::time_point t) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(ms, 0, INT_MAX));
}

// One content coding of a request body.
struct Decoder {
  // Contract of run: `used` is input bytes consumed, `produced` is output bytes written, and
  // `done` turns true once the coded stream has ended.
  virtual ~Decoder() = default;
  // Decodes some of `in` into `out`; false when the data is corrupt.
  virtual bool run(const char* in, size_t in_len, size_t& used, char* out, size_t out_len,
                   size_t& produced, bool& done) = 0;
};

struct ZlibDecoder final : Decoder {
  z_stream z{};
  bool ok;
  // Window bits 15 + 32 select the largest window and auto-detection of a gzip or zlib header. If
  // setup fails, `ok` stays false and every run reports corrupt data.
  ZlibDecoder() { ok = inflateInit2(&z, 15 + 32) == Z_OK; }  // gzip or zlib header
  ~ZlibDecoder() override { inflateEnd(&z); }
  bool run(const char* in, size_t in_len, size_t& used, char* out, size_t out_len, size_t& produced,
           bool& done) override {
    if (!ok) return false;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
    // zlib counts in uInt, so huge sizes are clamped rather than wrapped; the remainder is taken
    // on later calls.
    z.avail_in = static_cast<uInt>(std::min<size_t>(in_len, UINT_MAX));
    z.next_out = reinterpret_cast<Bytef*>(out);
    z.avail_out = static_cast<uInt>(std::min<size_t>(out_len, UINT_MAX));
    uInt in0 = z.avail_in, out0 = z.avail_out;
    int r = inflate(&z, Z_NO_FLUSH);
    used = in0 - z.avail_in;
    produced = out0 - z.avail_out;
    done = r == Z_STREAM_END;
    // Z_BUF_ERROR means no progress was possible with these buffers, not corruption. read_body
    // catches the case where that repeats with input still waiting.
    return r == Z_OK || r == Z_STREAM_END || r == Z_BUF_ERROR;
  }
};

struct BrotliDecoder final : Decoder {
  // Returns null if the state cannot be created; run then reports failure.
  BrotliDecoderState* s = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  ~BrotliDecoder() override { BrotliDecoderDestroyInstance(s); }
  bool run(const char* in, size_t in_len, size_t& used, char* out, size_t out_len, size_t& produced,
           bool& done) override {
    if (!s) return false;
    size_t avail_in = in_len, avail_out = out_len;
    auto next_in = reinterpret_cast<const uint8_t*>(in);
    auto next_out = reinterpret_cast<uint8_t*>(out);
    auto r = BrotliDecoderDecompressStream(s, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    used = in_len - avail_in;
    produced = out_len - avail_out;
    done = r == BROTLI_DECODER_RESULT_SUCCESS;
    // NEEDS_MORE_INPUT and NEEDS_MORE_OUTPUT both count as success; only ERROR is corrupt.
    return r != BROTLI_DECODER_RESULT_ERROR;
  }
};

}  // namespace

// ---- one connection ----

struct HttpServer::Conn {
  // Waiting: watched for a head. Busy: held by a worker (set by dispatch, put back to Waiting when
  // re-registered). Draining: after linger, input is discarded until close or the linger deadline.
  enum class State { Waiting, Busy, Draining };
  int fd = -1;
  std::string address;
  // Consumed bytes stay at the front until compact erases them.
  std::string buf;  // received and not yet used: buf[pos..]
  size_t pos = 0;
  // Offset into buf, kept in step by compact, so each new recv scans only new bytes for the end of
  // the head.
  size_t scanned = 0;  // the search for the end of the head resumes here
  State state = State::Waiting;
  // Chooses the timeout: header_timeout runs from head_start while set; otherwise the keep-alive
  // deadline applies.
  bool head_started = false;  // bytes (or, at first, the connection) of a request are here
  Clock::time_point head_start;
  // Compared by the watcher's sweep only while the connection is registered with it.
  Clock::time_point deadline;  // while watched
  // Set once recv returns 0; no further recv is attempted after that.
  bool peer_closed = false;
  // Requests processed on this connection, compared against max_requests_per_connection.
  size_t served = 0;

  size_t pending() const { return buf.size() - pos; }
  // Moves unread bytes to the front. With pos=100 and scanned=130, scanned becomes 30 and pos 0.
  void compact() {
    if (pos == 0) return;
    buf.erase(0, pos);
    scanned = scanned > pos ? scanned - pos : 0;
    pos = 0;
  }
  // Empty lines before a request line are allowed.
  void skip_blank_lines() {
    while (pos < buf.size() && (buf[pos] == '\r' || buf[pos] == '\n')) ++pos;
    // Keeps the head search from starting inside the skipped blank lines.
    scanned = std::max(scanned, pos);
  }
  // Skipping blank lines first stops leading CRLFs from passing for a finished empty head. The
  // search backs up 3 bytes from where it last stopped, so a terminator split across two recvs is
  // still found: if scanned=50 ended on "\r\n\r", the search starts at 47.
  bool head_complete() {
    skip_blank_lines();
    size_t from = std::max(pos, scanned >= 3 ? scanned - 3 : 0);
    if (buf.find("\r\n\r\n", from) != std::string::npos) return true;
    scanned = buf.size();
    return false;
  }
};

// ---- one request on a connection ----

struct HttpServer::Exchange {
  // Head while the library reads the request line and headers through take; begin_body switches to
  // Body.
  enum class Phase { Head, Body };
  enum class Framing { None, Length, Chunked };
  // Chunked parsing states: size line, chunk data, the CRLF after data, trailer lines, finished.
  enum class Chunk { Size, Data, DataEnd, Trailer, Done };

  HttpServer& srv;
  Conn& c;
  Phase phase = Phase::Head;
  Fault fault = Fault::None;
  // Set by the post-routing hook when the answer must end the connection.
  bool must_close = false;
  // Set by serve before processing; fixed for the whole head, not renewed per read.
  Clock::time_point head_deadline;
  // Head bytes handed to the parser, checked against max_header_bytes.
  size_t head_bytes = 0;

  Framing framing = Framing::None;
  Chunk chunk = Chunk::Size;
  uint64_t left = 0;  // Length: bytes of the body left; Chunked: of the chunk
  size_t trailer_bytes = 0;
  bool framed_end = false;  // every byte of the body is off the connection
  bool end = false;         // the decoded body has been handed out whole
  // raw counts body bytes on the wire, chunk framing included, against raw_limit; decoded counts
  // bytes handed to the parser against limit.
  uint64_t raw = 0, decoded = 0;
  // No limit until begin_body applies the configured body_limit.
  uint64_t limit = std::numeric_limits<uint64_t>::max(), raw_limit = limit;
  Clock::time_point body_deadline;
  // Null for identity coding: framed bytes go to the parser unchanged.
  std::unique_ptr<Decoder> decoder;
  bool decoder_done = false;
  // Coded input waiting for the decoder; refilled from the framing once fully consumed.
  std::string in;  // coded bytes not yet decoded: in[in_pos..]
  size_t in_pos = 0;
  // True only while this exchange counts against its address's reader cap.
  bool reader = false;  // holds one of its address's body-reader places

  Exchange(HttpServer& s, Conn& conn) : srv(s), c(conn) {}
  // Before the connection is closed or handed on.
  void release() {
    if (reader) srv.give_reader(c.address);
    reader = false;
  }

  // A request that never reached begin_body counts as not consumed, so serve does not reuse the
  // connection.
  bool body_consumed() const { return phase == Phase::Body && framed_end; }

  // Keeps the first fault, so the refusal names the original cause and not a later consequence of
  // it.
  ssize_t fail(Fault f) {
    if (fault == Fault::None) fault = f;
    return -1;
  }

  // Raw bytes of the connection, within the phase's deadline and limits.
  ssize_t take(char* out, size_t size) {
    if (fault != Fault::None) return -1;
    if (c.pending() == 0) {
      bool timed_out = false;
      auto until = phase == Phase::Head ? head_deadline
                                        : std::min(body_deadline, Clock::now() + srv.limits_.read_timeout);
      ssize_t n = srv.fill(c, until, timed_out);
      if (timed_out) return fail(Fault::Timeout);
      // 0 means the peer closed; -1 means a socket error or shutdown.
      if (n <= 0) return n;
    }
    size_t k = std::min(size, c.pending());
    std::memcpy(out, c.buf.data() + c.pos, k);
    c.pos += k;
    if (phase == Phase::Head) {
      head_bytes += k;
      // The bytes are already copied, but -1 makes the parser stop.
      if (head_bytes > srv.limits_.max_header_bytes) return fail(Fault::HeadTooLarge);
    } else {
      raw += k;
      if (raw > raw_limit) return fail(Fault::TooLarge);
    }
    return static_cast<ssize_t>(k);
  }

  // A line of chunked framing, without its CRLF; 1, or -1 on error.
  int line(std::string& out, size_t max) {
    out.clear();
    for (;;) {
      char ch;
      ssize_t n = take(&ch, 1);
      if (n < 0) return -1;
      // End of stream in the middle of a line is a truncated body.
      if (n == 0) return static_cast<int>(fail(Fault::BadBody));
      if (ch == '\n') {
        if (!out.empty() && out.back() == '\r') out.pop_back();
        return 1;
      }
      if (out.size() >= max) return static_cast<int>(fail(Fault::BadBody));
      out += ch;
    }
  }

  // The body's bytes as framed on the wire (still coded), then 0 at its end.
  ssize_t framed_read(char* out, size_t size) {
    if (framed_end) return 0;
    if (framing == Framing::Length) {
      // Never asks for more than `left`, so bytes of a pipelined next request stay in buf.
      ssize_t n = take(out, static_cast<size_t>(std::min<uint64_t>(size, left)));
      if (n == 0) return fail(Fault::BadBody);  // the client stopped short
      if (n < 0) return n;
      left -= static_cast<uint64_t>(n);
      if (left == 0) framed_end = true;
      return n;
    }
    std::string l;
    // Moves through framing states without returning until it has data bytes or the body's end.
    for (;;) {
      switch (chunk) {
        case Chunk::Size: {
          if (line(l, kMaxChunkLine) < 0) return -1;
          size_t digits = 0;
          uint64_t v = 0;
          // Hex size parse. At most 15 digits are read, so v stays below 16^15 = 2^60 and cannot
          // overflow; "1a" gives 26, and leading zeros count toward the 15.
          for (; digits < l.size() && std::isxdigit(static_cast<unsigned char>(l[digits])); ++digits) {
            if (digits == 15) return fail(Fault::BadBody);
            char d = static_cast<char>(std::tolower(static_cast<unsigned char>(l[digits])));
            v = v * 16 + static_cast<uint64_t>(d <= '9' ? d - '0' : d - 'a' + 10);
          }
          // After the digits only blanks, or blanks then a ';' extension, may follow: "1a ; x=y"
          // and "1a " pass, "1a x" fails.
          auto rest = l.substr(digits);
          if (digits == 0 || (!rest.empty() && rest.find_first_not_of(" \t") != std::string::npos &&
                              rest[rest.find_first_not_of(" \t")] != ';'))
            return fail(Fault::BadBody);
          // A zero-size chunk ends the data; trailers follow.
          if (v == 0) {
            chunk = Chunk::Trailer;
          } else {
            left = v;
            chunk = Chunk::Data;
          }
          break;
        }
        case Chunk::Data: {
          ssize_t n = take(out, static_cast<size_t>(std::min<uint64_t>(size, left)));
          if (n == 0) return fail(Fault::BadBody);
          if (n < 0) return n;
          left -= static_cast<uint64_t>(n);
          if (left == 0) chunk = Chunk::DataEnd;
          return n;
        }
        // Exactly an empty line must follow each chunk's data.
        case Chunk::DataEnd:
          if (line(l, 1) < 0) return -1;
          if (!l.empty()) return fail(Fault::BadBody);
          chunk = Chunk::Size;
          break;
        // Trailer lines are read and dropped until the empty line that ends the body.
        case Chunk::Trailer:
          if (line(l, kMaxChunkLine) < 0) return -1;
          trailer_bytes += l.size() + 2;
          if (trailer_bytes > kMaxTrailerBytes) return fail(Fault::BadBody);
          if (l.empty()) {
            chunk = Chunk::Done;
            framed_end = true;
            return 0;
          }
          break;
        case Chunk::Done:
          return 0;
      }
    }
  }

  // Applies the body limit to bytes after decoding, so a small compressed body cannot expand past
  // it.
  ssize_t count_decoded(size_t n) {
    decoded += n;
    if (decoded > limit) return fail(Fault::TooLarge);
    return static_cast<ssize_t>(n);
  }

  // Returns decoded body bytes, then 0 once; after `end` is set, every call returns 0.
  ssize_t read_body(char* out, size_t size) {
    if (fault != Fault::None) return -1;
    if (end || size == 0) return 0;
    if (!decoder) {
      ssize_t n = framed_read(out, size);
      if (n == 0) end = true;
      return n > 0 ? count_decoded(static_cast<size_t>(n)) : n;
    }
    // Decodes from `in`, returning as soon as output appears; when the input is used up, refills
    // it from the framing.
    for (;;) {
      if (!decoder_done) {
        size_t used = 0, produced = 0;
        bool done = false;
        if (!decoder->run(in.data() + in_pos, in.size() - in_pos, used, out, size, produced, done))
          return fail(Fault::BadBody);
        in_pos += used;
        decoder_done = done;
        if (produced) return count_decoded(produced);
        if (!done && in_pos < in.size()) {
          // Input left, no output and nothing consumed means the decoder cannot progress; looping
          // would spin.
          if (used == 0) return fail(Fault::BadBody);
          continue;
        }
      }
      // Draining the framing sets framed_end, so bytes after a finished gzip or brotli stream are
      // skipped and the connection can still be reused.
      if (decoder_done) {
        // Whatever follows the coded stream is read and ignored.
        char sink[4096];
        ssize_t n;
        while ((n = framed_read(sink, sizeof sink)) > 0) {
        }
        if (n < 0) return n;
        end = true;
        return 0;
      }
      // `in` doubles as the read buffer, grown to kRecvChunk and shrunk to the bytes actually
      // read.
      in.resize(kRecvChunk);
      in_pos = 0;
      ssize_t n = framed_read(in.data(), in.size());
      if (n <= 0) {
        in.clear();
        // The framing ended before the decoder saw the end of its stream, so the coded body is
        // truncated.
        return n < 0 ? n : fail(Fault::BadBody);  // the coded stream stopped short
      }
      in.resize(static_cast<size_t>(n));
    }
  }

  ssize_t read(char* out, size_t size) {
    return phase == Phase::Head ? take(out, size) : read_body(out, size);
  }

  // The head is parsed: checks it, and sets up how the body is read. The
  // parser is then shown a plain body that ends where the stream ends.
  void begin_body(httplib::Request& req) {
    phase = Phase::Body;
    for (auto& [k, v] : req.headers)
      if (has_control(k) || has_control(v)) fault = Fault::BadHeader;
    if (has_control(req.target)) fault = Fault::BadHeader;

    size_t te_n = req.get_header_value_count("Transfer-Encoding");
    size_t cl_n = req.get_header_value_count("Content-Length");
    if (te_n) {
      // Both a length and chunks is how requests are smuggled past proxies.
      if (te_n > 1 || cl_n || trim_lower(req.get_header_value("Transfer-Encoding")) != "chunked")
        fault = Fault::BadFraming;
      framing = Framing::Chunked;
    } else if (cl_n) {
      std::string v = req.get_header_value("Content-Length");
      // Digits only and at most 18, so the value fits in uint64 (10^18-1 < 2^64); "", "+5" and
      // "-1" fail.
      bool ok = !v.empty() && v.size() <= 18 && std::all_of(v.begin(), v.end(), ::isdigit);
      // Repeated Content-Length headers are accepted only if their text is identical.
      for (size_t i = 1; i < cl_n; ++i) ok = ok && req.get_header_value("Content-Length", i) == v;
      if (!ok) fault = Fault::BadFraming;
      framing = Framing::Length;
      left = ok ? std::stoull(v) : 0;
      if (left == 0) framed_end = true;
    } else {
      framed_end = true;  // no length and no chunks: no body
    }

    // More than one Content-Encoding header is refused; "identity" or an empty value means no
    // decoder.
    if (size_t ce_n = req.get_header_value_count("Content-Encoding")) {
      std::string ce = trim_lower(req.get_header_value("Content-Encoding"));
      if (ce_n > 1) fault = Fault::Coding;
      else if (ce == "gzip" || ce == "x-gzip" || ce == "deflate") decoder = std::make_unique<ZlibDecoder>();
      else if (ce == "br") decoder = std::make_unique<BrotliDecoder>();
      else if (!ce.empty() && ce != "identity") fault = Fault::Coding;
    }

    // The callback can set a different limit for each request.
    if (srv.limits_.body_limit) limit = srv.limits_.body_limit(req);
    // Framing and compression may add to the bytes on the wire, within reason.
    raw_limit = limit > (std::numeric_limits<uint64_t>::max() - (1u << 20)) / 2 ? limit : 2 * limit + (1u << 20);
    // A declared length is checked before reading. Without a decoder the wire bytes are the body,
    // so limit applies directly; with one, only raw_limit can be known.
    if (framing == Framing::Length && (left > raw_limit || (!decoder && left > limit)))
      fault = Fault::TooLarge;
    // A body that has arrived with its head keeps no one waiting.
    bool here = framing == Framing::Length && c.pending() >= left;
    // A reader slot is taken only when the body has to be waited for; an address already at its
    // cap gets Busy.
    if (fault == Fault::None && !framed_end && !here) {
      reader = srv.take_reader(c.address);
      if (!reader) fault = Fault::Busy;
    }
    // The parser sees a plain body that ends with the stream, so these headers are removed to stop
    // the library framing it again with values that no longer match.
    if (decoder || framing == Framing::Chunked) {
      for (const char* h : {"Transfer-Encoding", "Content-Encoding", "Content-Length"}) req.headers.erase(h);
    }
    // Allowed time is body_timeout plus expected / min_body_rate seconds: 10,000,000 bytes at
    // 100,000 B/s adds 100 s. Chunked bodies assume the limit, capped at 1 TiB; a rate of 0 counts
    // as 1.
    uint64_t expected = framing == Framing::Length ? left : std::min<uint64_t>(limit, 1ull << 40);
    body_deadline = Clock::now() + srv.limits_.body_timeout +
                    std::chrono::seconds(expected / std::max<size_t>(1, srv.limits_.min_body_rate));
  }
};

// The exchange the current worker thread is serving, so the hooks, which see only Request and
// Response, can read its fault; null outside process_request.
thread_local HttpServer::Exchange* HttpServer::current_ = nullptr;

// ---- the stream the parser reads and writes ----

class HttpServer::Stream final : public httplib::Stream {
 public:
  explicit Stream(Exchange& x) : x_(x) {}
  // Buffered bytes count as readable; otherwise the socket is polled for up to read_timeout.
  bool is_readable() const override {
    if (x_.c.pending() > 0) return true;
    pollfd p{x_.c.fd, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(x_.srv.limits_.read_timeout.count())) > 0;
  }
  // POLLERR and POLLHUP count as not writable even if POLLOUT is also set.
  bool is_writable() const override {
    pollfd p{x_.c.fd, POLLOUT, 0};
    return poll(&p, 1, static_cast<int>(x_.srv.limits_.write_timeout.count())) > 0 &&
           !(p.revents & (POLLERR | POLLHUP));
  }
  // Reads go through the Exchange for deadlines, limits, framing and decoding; writes go through
  // send_some.
  ssize_t read(char* ptr, size_t size) override { return x_.read(ptr, size); }
  ssize_t write(const char* ptr, size_t size) override { return x_.srv.send_some(x_.c, ptr, size); }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    // If the lookup fails, ip and port are left as given.
    if (getpeername(x_.c.fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) ip = ip_of(a, &port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (getsockname(x_.c.fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) ip = ip_of(a, &port);
  }
  socket_t socket() const override { return x_.c.fd; }

 private:
  Exchange& x_;
};

// The library hands each accepted connection to its task queue; here that
// only registers it with the watcher, on the accepting thread.
class HttpServer::Queue final : public httplib::TaskQueue {
 public:
  explicit Queue(HttpServer& s) : s_(s) {}
  // Runs the task at once on the calling thread instead of queuing it.
  void enqueue(std::function<void()> fn) override { fn(); }
  // The library's shutdown stops this server's watcher and workers.
  void shutdown() override { s_.shutdown(); }

 private:
  HttpServer& s_;
};

// ---- setup ----

HttpServer::HttpServer(HttpLimits limits, Refusal refusal)
    : limits_(std::move(limits)), refusal_(std::move(refusal)) {
  // At least one worker thread.
  limits_.threads = std::max(1, limits_.threads);
  // Default per-address reader cap is half the workers, at least 1: 8 threads give 4, 1 thread
  // gives 1.
  if (limits_.max_body_readers_per_address <= 0)
    limits_.max_body_readers_per_address = std::max(1, limits_.threads / 2);
  // Every connection is a descriptor; leave room for the database and files.
  rlimit nofile{};
  // Above 256 descriptors, 128 are left spare; otherwise half are used. A soft limit of 1024 caps
  // connections at 896, and 200 caps them at 100.
  if (getrlimit(RLIMIT_NOFILE, &nofile) == 0 && nofile.rlim_cur != RLIM_INFINITY)
    limits_.max_connections =
        static_cast<int>(std::min<rlim_t>(static_cast<rlim_t>(limits_.max_connections),
                                          nofile.rlim_cur > 256 ? nofile.rlim_cur - 128 : nofile.rlim_cur / 2));

  // The library takes whole seconds: milliseconds are truncated and the result is at least 1, so
  // 1500 ms and 300 ms both give 1.
  auto secs = [](std::chrono::milliseconds ms) { return std::max<time_t>(1, static_cast<time_t>(ms.count() / 1000)); };
  Server::set_keep_alive_max_count(limits_.max_requests_per_connection);
  Server::set_keep_alive_timeout(secs(limits_.keep_alive_timeout));
  Server::set_read_timeout(secs(limits_.read_timeout));
  Server::set_write_timeout(secs(limits_.write_timeout));
  // Creating the queue also starts the watcher and workers; start returns early if they are
  // already running.
  new_task_queue = [this] {
    start();
    return new Queue(*this);
  };

  Server::set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    // The user's handler runs first and can answer the request itself.
    if (pre_routing_ && pre_routing_(req, res) == HandlerResponse::Handled) return HandlerResponse::Handled;
    // A request with a recorded fault is refused before any route runs.
    if (current_ && current_->fault != Fault::None) {
      refuse(req, res, status_of(current_->fault), reason_of(current_->fault));
      return HandlerResponse::Handled;
    }
    return HandlerResponse::Unhandled;
  });
  // Returning a status other than 100 refuses the body before the client sends it.
  Server::set_expect_100_continue_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (!current_ || current_->fault == Fault::None) return 100;
    // Refused before the client sends the body at all.
    if (pre_routing_) pre_routing_(req, res);
    res.body.clear();
    refuse(req, res, status_of(current_->fault), reason_of(current_->fault));
    return res.status;
  });
  Server::set_error_handler(HandlerWithResponse([this](const httplib::Request& req, httplib::Response& res) {
    // A read that failed here is the cause of whatever the route answered.
    if (current_ && current_->fault != Fault::None) {
      int status = status_of(current_->fault);
      // A route that already answered with the matching status and a body keeps its own answer.
      if (res.status != status || res.body.empty()) {
        res.body.clear();
        refuse(req, res, status, reason_of(current_->fault));
      }
      return HandlerResponse::Handled;
    }
    if (error_) error_(req, res);
    return HandlerResponse::Handled;
  }));
  Server::set_post_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (post_routing_) post_routing_(req, res);
    Exchange* x = current_;
    if (!x) return;
    // A body left unread, or any refusal, ends the connection after this answer.
    if (x->fault != Fault::None || !x->body_consumed() || res.get_header_value("Connection") == "close") {
      x->must_close = true;
      res.headers.erase("Keep-Alive");
      res.headers.erase("Connection");
      res.set_header("Connection", "close");
    }
  });
}

HttpServer::~HttpServer() { shutdown(); }

HttpServer& HttpServer::set_pre_routing_handler(HandlerWithResponse handler) {
  pre_routing_ = std::move(handler);
  return *this;
}

HttpServer& HttpServer::set_error_handler(Handler handler) {
  error_ = std::move(handler);
  return *this;
}

HttpServer& HttpServer::set_post_routing_handler(Handler handler) {
  post_routing_ = std::move(handler);
  return *this;
}

// Calls listen again on the library's listening socket with the new backlog.
void HttpServer::widen_backlog(int n) { ::listen(svr_sock_.load(), n); }

// The refusal_ callback can format the body; otherwise the reason is sent as plain text. A 503
// also tells the client to retry after 1 second.
void HttpServer::refuse(const httplib::Request&, httplib::Response& res, int status, const char* reason) {
  res.status = status;
  if (refusal_) refusal_(res, status, reason);
  else res.set_content(reason, "text/plain");
  if (status == 503) res.set_header("Retry-After", "1");
}

void HttpServer::start() {
  std::lock_guard lock(mutex_);
  // Repeated calls return without starting a second set of threads.
  if (running_) return;
  stopping_ = false;
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (epoll_ < 0 || wake_ < 0 || pipe2(stop_pipe_, O_CLOEXEC) != 0)
    throw std::runtime_error("cannot set up the connection watcher");
  epoll_event ev{};
  ev.events = EPOLLIN;
  // A null data pointer marks the wake eventfd, telling its events apart from connections.
  ev.data.ptr = nullptr;
  epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
  running_ = true;
  watcher_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "http-watch");
    watch();
  });
  for (int i = 0; i < limits_.threads; ++i)
    workers_.emplace_back([this] {
      pthread_setname_np(pthread_self(), "http-work");
      work();
    });
}

// The order matters: workers are stopped and joined first, then the watcher is woken and joined,
// and only then are the connections still queued closed, since neither thread will handle them any
// more.
void HttpServer::shutdown() {
  {
    std::lock_guard lock(mutex_);
    if (!running_) return;
    stopping_ = true;
    // Closing the write end makes the read end report end of file, ending every poll in fill and
    // send_some.
    close(stop_pipe_[1]);  // every wait on the stop pipe ends now
    stop_pipe_[1] = -1;
  }
  work_cv_.notify_all();
  for (auto& t : workers_) t.join();
  workers_.clear();
  uint64_t one = 1;
  // Wakes epoll_wait so the watcher sees stopping_ and leaves its loop.
  [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
  if (watcher_.joinable()) watcher_.join();
  // Connections a worker re-queued or the watcher never took are closed here.
  std::vector<Conn*> rest;
  {
    std::lock_guard lock(mutex_);
    rest.assign(work_.begin(), work_.end());
    rest.insert(rest.end(), inbox_.begin(), inbox_.end());
    work_.clear();
    inbox_.clear();
  }
  for (Conn* c : rest) close_conn(c);
  close(epoll_);
  close(wake_);
  close(stop_pipe_[0]);
  epoll_ = wake_ = stop_pipe_[0] = -1;
  running_ = false;
}

// ---- accepting ----

bool HttpServer::process_and_close_socket(socket_t sock) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  // If getpeername fails, the address is empty and all such connections share one per-address
  // count.
  std::string address = getpeername(sock, reinterpret_cast<sockaddr*>(&a), &len) == 0 ? ip_of(a, nullptr) : "";
  bool ok;
  {
    std::lock_guard lock(mutex_);
    auto it = per_address_.find(address);
    // Admission checks the global cap and this address's cap under one lock, so concurrent accepts
    // cannot both pass the last slot.
    ok = running_ && !stopping_ && open_ < static_cast<size_t>(limits_.max_connections) &&
         (it == per_address_.end() || it->second < limits_.max_connections_per_address);
    if (ok) {
      ++open_;
      ++per_address_[address];
    }
  }
  if (!ok) {
    // An over-capacity client gets a short 503 and the socket is closed at once.
    send_plain(sock, 503, reason_of(Fault::Busy));
    ::shutdown(sock, SHUT_RDWR);
    close(sock);
    return false;
  }
  int yes = 1;
  // Disables Nagle's algorithm so short responses are not held back waiting for more data.
  setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  auto* c = new Conn;
  c->fd = sock;
  c->address = std::move(address);
  // The first request's head is due within the header time-out of connecting.
  c->head_started = true;
  c->head_start = Clock::now();
  c->deadline = c->head_start + limits_.header_timeout;
  to_watcher(c);
  return true;
}

// A short answer written by the connection layer itself, then the end.
void HttpServer::send_plain(int fd, int status, const std::string& reason) {
  httplib::Response res;
  httplib::Request req;
  refuse(req, res, status, reason.c_str());
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + status_text(status) + "\r\n";
  if (!res.has_header("Content-Type")) res.set_header("Content-Type", "text/plain");
  for (auto& [k, v] : res.headers) out += k + ": " + v + "\r\n";
  out += "Content-Length: " + std::to_string(res.body.size()) + "\r\nConnection: close\r\n\r\n" + res.body;
  [[maybe_unused]] auto n = send(fd, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// ---- the watcher ----

void HttpServer::to_watcher(Conn* c) {
  {
    std::lock_guard lock(mutex_);
    inbox_.push_back(c);
  }
  uint64_t one = 1;
  // eventfd adds writes into one counter, so several hand-offs may cause a single wakeup; the
  // watcher then takes the whole inbox.
  [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
}

// Marks the connection Busy and wakes one worker to take it.
void HttpServer::dispatch(Conn* c) {
  c->state = Conn::State::Busy;
  {
    std::lock_guard lock(mutex_);
    work_.push_back(c);
  }
  work_cv_.notify_one();
}

// Closes the socket, updates the global and per-address counts and frees the Conn. The watcher
// forgets the Conn first, so no later event can point to freed memory.
void HttpServer::close_conn(Conn* c) {
  close(c->fd);
  {
    std::lock_guard lock(mutex_);
    --open_;
    if (--per_address_[c->address] <= 0) per_address_.erase(c->address);
  }
  delete c;
}

// Half-closing tells the client the response is complete, while its leftover body is read and
// discarded. Closing with unread data could reset the connection and lose the response.
void HttpServer::linger(Conn* c) {
  ::shutdown(c->fd, SHUT_WR);
  c->state = Conn::State::Draining;
  c->buf.clear();
  c->pos = c->scanned = 0;
  c->deadline = Clock::now() + limits_.linger_timeout;
  to_watcher(c);
}

void HttpServer::watch() {
  // Connections registered with epoll; used only on the watcher thread. An event for a Conn no
  // longer in it, removed earlier in the same batch, is ignored.
  std::unordered_set<Conn*> watched;
  auto forget = [&](Conn* c) {
    epoll_ctl(epoll_, EPOLL_CTL_DEL, c->fd, nullptr);
    watched.erase(c);
  };
  // Reads what has arrived; hands the connection on once a head is complete.
  auto on_ready = [&](Conn* c) {
    if (c->state == Conn::State::Draining) {
      char sink[kRecvChunk];
      // Discards up to 64 reads per event; end of file or an error ends the connection.
      for (int i = 0; i < 64; ++i) {
        ssize_t n = recv(c->fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n > 0) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        forget(c);
        close_conn(c);
        return;
      }
      return;
    }
    // At most 8 reads per event, stopping once the head would be too large or the peer has closed.
    // epoll is level-triggered, so data left unread raises another event.
    for (int i = 0; i < 8 && c->pending() <= limits_.max_header_bytes && !c->peer_closed; ++i) {
      c->compact();
      size_t old = c->buf.size();
      c->buf.resize(old + kRecvChunk);
      ssize_t n = recv(c->fd, c->buf.data() + old, kRecvChunk, MSG_DONTWAIT);
      c->buf.resize(old + static_cast<size_t>(std::max<ssize_t>(n, 0)));
      if (n > 0) continue;
      if (n == 0) {
        c->peer_closed = true;
      } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        forget(c);
        close_conn(c);
        return;
      }
      break;
    }
    bool complete = c->head_complete();
    // The first byte of a keep-alive request starts the header timer in place of the keep-alive
    // deadline.
    if (!c->head_started && c->pending() > 0) {
      c->head_started = true;
      c->head_start = Clock::now();
      c->deadline = c->head_start + limits_.header_timeout;
    }
    // An oversized head is still dispatched, so the worker's reads pass max_header_bytes and
    // record HeadTooLarge.
    if (complete || c->pending() > limits_.max_header_bytes) {
      forget(c);
      if (stopping_) close_conn(c);
      else dispatch(c);
    } else if (c->peer_closed) {
      forget(c);
      close_conn(c);
    }
  };

  std::vector<epoll_event> events(256);
  // Deadlines are checked every 50 ms, so a timeout can fire up to about 50 ms late.
  auto next_sweep = Clock::now() + 50ms;
  while (!stopping_) {
    int n = epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), ms_until(next_sweep));
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      // Null is the wake eventfd; any other pointer is a connection.
      auto* c = static_cast<Conn*>(events[static_cast<size_t>(i)].data.ptr);
      if (c) {
        if (watched.count(c)) on_ready(c);
        continue;
      }
      uint64_t count;
      // Reading resets the eventfd counter so it stops reporting readable.
      [[maybe_unused]] auto r = ::read(wake_, &count, sizeof count);
      std::vector<Conn*> mail;
      {
        std::lock_guard lock(mutex_);
        mail.swap(inbox_);
      }
      for (Conn* m : mail) {
        // A connection back from a worker returns to Waiting; a Draining one keeps its state.
        if (m->state == Conn::State::Busy) m->state = Conn::State::Waiting;
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.ptr = m;
        // A connection that cannot be registered is closed rather than left unwatched.
        if (epoll_ctl(epoll_, EPOLL_CTL_ADD, m->fd, &ev) != 0) {
          close_conn(m);
          continue;
        }
        watched.insert(m);
      }
    }
    auto now = Clock::now();
    if (now >= next_sweep) {
      std::vector<Conn*> late;
      for (Conn* c : watched)
        if (now >= c->deadline) late.push_back(c);
      for (Conn* c : late) {
        forget(c);
        // A head that started but did not finish in time is answered; an
        // idle connection is just closed.
        if (c->state == Conn::State::Waiting && c->pending() > 0) send_plain(c->fd, 408, reason_of(Fault::Timeout));
        close_conn(c);
      }
      next_sweep = now + 50ms;
    }
  }
  // On leaving the loop, every connection still watched is closed.
  for (Conn* c : watched) close_conn(c);
}

// ---- workers ----

bool HttpServer::take_reader(const std::string& address) {
  std::lock_guard lock(mutex_);
  int& n = readers_[address];
  if (n >= limits_.max_body_readers_per_address) return false;
  ++n;
  return true;
}

// The address's entry is removed once its count reaches zero, so the map holds only addresses with
// active readers.
void HttpServer::give_reader(const std::string& address) {
  std::lock_guard lock(mutex_);
  if (--readers_[address] <= 0) readers_.erase(address);
}

// Blocking read for a worker, bounded by `until` and ended by shutdown. Returns bytes read, 0 at
// end of file, or -1 on error, stop or timeout, setting timed_out only for the timeout. An empty
// buffer is reset first so it does not grow across a long body.
ssize_t HttpServer::fill(Conn& c, Clock::time_point until, bool& timed_out) {
  if (c.pending() == 0) {
    c.buf.clear();
    c.pos = c.scanned = 0;
  }
  if (c.peer_closed) return 0;
  for (;;) {
    if (Clock::now() >= until) {
      timed_out = true;
      return -1;
    }
    pollfd p[2] = {{c.fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    int r = poll(p, 2, ms_until(until));
    if (r < 0 && errno != EINTR) return -1;
    // A poll timeout or EINTR loops back to the deadline check, which then reports the timeout.
    if (r <= 0) continue;
    // The stop pipe became readable, so the server is shutting down.
    if (p[1].revents) return -1;
    c.compact();
    size_t old = c.buf.size();
    c.buf.resize(old + kRecvChunk);
    ssize_t n = recv(c.fd, c.buf.data() + old, kRecvChunk, MSG_DONTWAIT);
    c.buf.resize(old + static_cast<size_t>(std::max<ssize_t>(n, 0)));
    if (n > 0) return n;
    if (n == 0) {
      c.peer_closed = true;
      return 0;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
  }
}

// Returns bytes sent, possibly fewer than asked. While the socket is full it waits, for at most
// write_timeout from this call, and gives up early on shutdown.
ssize_t HttpServer::send_some(Conn& c, const char* data, size_t size) {
  auto until = Clock::now() + limits_.write_timeout;
  for (;;) {
    ssize_t n = send(c.fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return n;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
    if (Clock::now() >= until) return -1;
    pollfd p[2] = {{c.fd, POLLOUT, 0}, {stop_pipe_[0], POLLIN, 0}};
    int r = poll(p, 2, ms_until(until));
    // A timeout or EINTR loops back to the time check.
    if (r > 0 && p[1].revents) return -1;
  }
}

void HttpServer::work() {
  for (;;) {
    Conn* c = nullptr;
    {
      std::unique_lock lock(mutex_);
      work_cv_.wait(lock, [&] { return stopping_ || !work_.empty(); });
      // When stopping, workers keep taking and closing queued connections until the queue is
      // empty, then exit.
      if (work_.empty()) return;
      c = work_.front();
      work_.pop_front();
    }
    if (stopping_) close_conn(c);
    else serve(*c);
  }
}

// Serves requests on one connection in a loop while the next head is already buffered; otherwise
// the connection goes back to the watcher, is lingered or is closed.
void HttpServer::serve(Conn& c) {
  for (;;) {
    Exchange x(*this, c);
    // If no head has started, the timer starts now.
    x.head_deadline = (c.head_started ? c.head_start : Clock::now()) + limits_.header_timeout;
    Stream strm(x);
    // When this is the last request allowed, the library is told so it marks the response as
    // closing the connection.
    bool last = stopping_ || c.served + 1 >= limits_.max_requests_per_connection;
    bool closed = false;
    // Set only around process_request, so the hooks see this exchange and no other.
    current_ = &x;
    bool ok = process_request(strm, last, closed, [&x](httplib::Request& req) { x.begin_body(req); });
    current_ = nullptr;
    // Must come before the connection is closed, lingered or re-queued, since all of these give up
    // ownership of it.
    x.release();
    ++c.served;
    if (!ok || closed || last || x.must_close || !x.body_consumed() || stopping_) {
      // If a response was written and the client may still be sending body bytes, the connection
      // lingers rather than closing, so the response is not lost to a reset.
      bool unread = ok && !stopping_ && !c.peer_closed && !x.body_consumed();
      if (unread) linger(&c);
      else close_conn(&c);
      return;
    }
    // The next request: already here (pipelined), on its way, or not yet sent.
    c.skip_blank_lines();
    // A partial next head already buffered starts its header timer now.
    c.head_started = c.pending() > 0;
    c.head_start = Clock::now();
    // A complete pipelined head is served at once, without a round trip through the watcher.
    if (c.head_complete()) continue;
    if (c.peer_closed) {
      close_conn(&c);
      return;
    }
    // A partial head gets header_timeout; an empty buffer gets the keep-alive timeout.
    c.deadline = c.head_started ? c.head_start + limits_.header_timeout : Clock::now() + limits_.keep_alive_timeout;
    to_watcher(&c);
    return;
  }
}

}  // namespace orvantide::server
