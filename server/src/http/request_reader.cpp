/*
 * Reads one request's bytes off a connection for the parser, in three layers: take hands out
 * buffered or newly received raw bytes and charges them to the head size or the raw body limit
 * within the phase's deadline; framed_read removes Content-Length or chunked framing on top of
 * take; read_body runs the optional decoder over framed bytes and counts what it produces against
 * the route's limit. begin_body runs once, after the head is parsed, and chooses the framing,
 * decoder, limits, body-reader place and body deadline. After the first recorded fault every read
 * returns -1.
 */
#include "http/request_reader.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace orvantide::server {

using namespace http;

namespace {

constexpr size_t kMaxChunkLine = 4096;
constexpr size_t kMaxTrailerBytes = 16 * 1024;

// Control characters other than tab, raw or decoded from %XX by the parser.
bool has_control(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7f;
  });
}

// Strips blanks and tabs from both ends and lowercases, so " Chunked\t" compares equal to
// "chunked"; an all-blank value gives "".
std::string trim_lower(std::string s) {
  auto a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  s = s.substr(a, s.find_last_not_of(" \t") - a + 1);
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

ssize_t HttpServer::Exchange::take(char* out, size_t size) {
  if (fault != Fault::None) return -1;
  if (c.pending() == 0) {
    bool timed_out = false;
    // In the body each wait ends at the nearer of the whole-body deadline and one read_timeout
    // from now, so a long pause fails even while the total budget lasts.
    auto until = phase == Phase::Head
                     ? head_deadline
                     : std::min(body_deadline, Clock::now() + srv.limits_.read_timeout);
    ssize_t n = srv.fill(c, until, timed_out);
    if (timed_out) return fail(Fault::Timeout);
    // 0 is the peer closing and -1 a socket error or stop; neither records a fault here, so each
    // caller decides what a short stream means.
    if (n <= 0) return n;
  }
  size_t k = std::min(size, c.pending());
  std::memcpy(out, c.buf.data() + c.pos, k);
  c.pos += k;
  // Bytes are charged as they leave the buffer: with max_header_bytes 65536, the call that hands
  // out byte 65537 fails with HeadTooLarge.
  if (phase == Phase::Head) {
    head_bytes += k;
    if (head_bytes > srv.limits_.max_header_bytes) return fail(Fault::HeadTooLarge);
  } else {
    raw += k;
    if (raw > raw_limit) return fail(Fault::TooLarge);
  }
  return static_cast<ssize_t>(k);
}

int HttpServer::Exchange::line(std::string& out, size_t max) {
  out.clear();
  for (;;) {
    char ch;
    ssize_t n = take(&ch, 1);
    if (n < 0) return -1;
    // The stream ending in the middle of a framing line is an error, not the end of the body.
    if (n == 0) return static_cast<int>(fail(Fault::BadBody));
    if (ch == '\n') {
      if (!out.empty() && out.back() == '\r') out.pop_back();
      return 1;
    }
    // The CR is stored before it is popped, so max counts it: line(l, 1) accepts only CRLF or a
    // bare LF.
    if (out.size() >= max) return static_cast<int>(fail(Fault::BadBody));
    out += ch;
  }
}

ssize_t HttpServer::Exchange::framed_read(char* out, size_t size) {
  if (framed_end) return 0;
  if (framing == Framing::Length) {
    // Never asks for more than the body has left, so bytes of a pipelined next request stay in the
    // connection's buffer.
    ssize_t n = take(out, static_cast<size_t>(std::min<uint64_t>(size, left)));
    if (n == 0) return fail(Fault::BadBody);  // the client stopped short
    if (n < 0) return n;
    left -= static_cast<uint64_t>(n);
    if (left == 0) framed_end = true;
    return n;
  }
  std::string l;
  for (;;) {
    switch (chunk) {
      case Chunk::Size: {
        if (line(l, kMaxChunkLine) < 0) return -1;
        size_t digits = 0;
        uint64_t v = 0;
        for (; digits < l.size() && std::isxdigit(static_cast<unsigned char>(l[digits]));
             ++digits) {
          // At most 15 hex digits are allowed, so v stays below 2^60 and v * 16 cannot overflow;
          // "1f" gives 31.
          if (digits == 15) return fail(Fault::BadBody);
          char d = static_cast<char>(std::tolower(static_cast<unsigned char>(l[digits])));
          v = v * 16 + static_cast<uint64_t>(d <= '9' ? d - '0' : d - 'a' + 10);
        }
        // After the digits only blanks, then a ';' extension, may follow: "1a ;x=y" passes, "1a x"
        // fails.
        auto rest = l.substr(digits);
        if (digits == 0 || (!rest.empty() && rest.find_first_not_of(" \t") != std::string::npos &&
                            rest[rest.find_first_not_of(" \t")] != ';'))
          return fail(Fault::BadBody);
        // A zero-size chunk ends the data; trailer lines follow up to a blank line.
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
      case Chunk::DataEnd:
        // After a chunk's data exactly an empty line must follow.
        if (line(l, 1) < 0) return -1;
        if (!l.empty()) return fail(Fault::BadBody);
        chunk = Chunk::Size;
        break;
      case Chunk::Trailer:
        if (line(l, kMaxChunkLine) < 0) return -1;
        // Trailers are read and dropped; the + 2 counts each line's CRLF toward the 16 KiB cap.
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

ssize_t HttpServer::Exchange::read_body(char* out, size_t size) {
  if (fault != Fault::None) return -1;
  if (end || size == 0) return 0;
  if (!decoder) {
    ssize_t n = framed_read(out, size);
    // The framed body's end is the decoded body's end when nothing is decoded.
    if (n == 0) end = true;
    return n > 0 ? count_decoded(static_cast<size_t>(n)) : n;
  }
  for (;;) {
    if (!decoder_done) {
      size_t used = 0, produced = 0;
      bool done = false;
      // The decoder consumes from in[in_pos..] and writes at most size bytes into out, reporting
      // how much of each it used.
      if (!decoder->run(in.data() + in_pos, in.size() - in_pos, used, out, size, produced, done))
        return fail(Fault::BadBody);
      in_pos += used;
      decoder_done = done;
      if (produced) return count_decoded(produced);
      // Input remains but nothing came out: if the decoder also took nothing, it would never
      // progress, so the body is refused.
      if (!done && in_pos < in.size()) {
        if (used == 0) return fail(Fault::BadBody);
        continue;
      }
    }
    // Reading out the frames after the coded stream ends reaches framed_end, which keeps the
    // connection usable for the next request.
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
    // Refills the coded input with one framed read of up to kRecvChunk bytes.
    in.resize(kRecvChunk);
    in_pos = 0;
    ssize_t n = framed_read(in.data(), in.size());
    if (n <= 0) {
      in.clear();
      return n < 0 ? n : fail(Fault::BadBody);  // the coded stream stopped short
    }
    in.resize(static_cast<size_t>(n));
  }
}

void HttpServer::Exchange::begin_body(httplib::Request& req) {
  phase = Phase::Body;
  for (auto& [k, v] : req.headers)
    if (has_control(k) || has_control(v)) fault = Fault::BadHeader;
  if (has_control(req.target)) fault = Fault::BadHeader;

  // Chunked framing is accepted only as a single Transfer-Encoding of exactly "chunked" with no
  // Content-Length.
  size_t te_n = req.get_header_value_count("Transfer-Encoding");
  size_t cl_n = req.get_header_value_count("Content-Length");
  if (te_n) {
    // Both a length and chunks is how requests are smuggled past proxies.
    if (te_n > 1 || cl_n || trim_lower(req.get_header_value("Transfer-Encoding")) != "chunked")
      fault = Fault::BadFraming;
    framing = Framing::Chunked;
  } else if (cl_n) {
    std::string v = req.get_header_value("Content-Length");
    // At most 18 digits keeps the value below 10^18, so stoull cannot overflow; repeated
    // Content-Length headers must be identical strings.
    bool ok = !v.empty() && v.size() <= 18 && std::all_of(v.begin(), v.end(), ::isdigit);
    for (size_t i = 1; i < cl_n; ++i) ok = ok && req.get_header_value("Content-Length", i) == v;
    if (!ok) fault = Fault::BadFraming;
    framing = Framing::Length;
    // An invalid length leaves left at 0, so nothing further is read as body.
    left = ok ? std::stoull(v) : 0;
    if (left == 0) framed_end = true;
  } else {
    framed_end = true;  // no length and no chunks: no body
  }

  if (size_t ce_n = req.get_header_value_count("Content-Encoding")) {
    std::string ce = trim_lower(req.get_header_value("Content-Encoding"));
    if (ce_n > 1)
      fault = Fault::Coding;
    else if (ce == "gzip" || ce == "x-gzip" || ce == "deflate")
      decoder = make_zlib_decoder();
    else if (ce == "br")
      decoder = make_brotli_decoder();
    else if (!ce.empty() && ce != "identity")
      fault = Fault::Coding;
  }

  // Without a body_limit hook limit stays at the uint64 maximum.
  if (srv.limits_.body_limit) limit = srv.limits_.body_limit(req);
  // Framing and compression may add to the bytes on the wire, within reason.
  raw_limit = limit > (std::numeric_limits<uint64_t>::max() - (1u << 20)) / 2
                  ? limit
                  : 2 * limit + (1u << 20);
  // A declared length is known before reading, so an oversized body is refused without reading it.
  if (framing == Framing::Length && (left > raw_limit || (!decoder && left > limit)))
    fault = Fault::TooLarge;
  // A body that has arrived with its head keeps no one waiting.
  bool here = framing == Framing::Length && c.pending() >= left;
  // Only a body still on its way takes one of the address's body-reader places; one already
  // buffered whole, or none at all, takes none.
  if (fault == Fault::None && !framed_end && !here) {
    reader = srv.take_reader(c.address);
    if (!reader) fault = Fault::Busy;
  }
  // The parser is handed decoded, unframed bytes, so these headers are removed to keep it from
  // framing or decoding them again.
  if (decoder || framing == Framing::Chunked) {
    for (const char* h : {"Transfer-Encoding", "Content-Encoding", "Content-Length"})
      req.headers.erase(h);
  }
  // With a length of 2621440 bytes at 262144 bytes per second the deadline is body_timeout plus 10
  // s; without a length the limit, capped at 2^40, is used.
  uint64_t expected = framing == Framing::Length ? left : std::min<uint64_t>(limit, 1ull << 40);
  body_deadline = Clock::now() + srv.limits_.body_timeout +
                  std::chrono::seconds(expected / std::max<size_t>(1, srv.limits_.min_body_rate));
}

}  // namespace orvantide::server
