// One request on a connection as it is read: the head within its deadline
// and size, then the body as framed (a length or chunks), decoded (gzip,
// deflate, br) and counted against the route's limit. A fault found on the
// way is kept; the server answers it in place of the route.
#pragma once

#include <httplib.h>
#include <sys/types.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "http/body_decoders.hpp"
#include "http/connection.hpp"

namespace orvantide::server {

struct HttpServer::Exchange {
  using Clock = http::Clock;
  using Fault = http::Fault;

  enum class Phase { Head, Body };
  enum class Framing { None, Length, Chunked };
  enum class Chunk { Size, Data, DataEnd, Trailer, Done };

  HttpServer& srv;
  Conn& c;
  Phase phase = Phase::Head;
  Fault fault = Fault::None;
  bool must_close = false;
  Clock::time_point head_deadline;
  size_t head_bytes = 0;

  Framing framing = Framing::None;
  Chunk chunk = Chunk::Size;
  uint64_t left = 0;  // Length: bytes of the body left; Chunked: of the chunk
  size_t trailer_bytes = 0;
  bool framed_end = false;  // every byte of the body is off the connection
  bool end = false;         // the decoded body has been handed out whole
  uint64_t raw = 0, decoded = 0;
  uint64_t limit = std::numeric_limits<uint64_t>::max(), raw_limit = limit;
  Clock::time_point body_deadline;
  std::unique_ptr<http::Decoder> decoder;
  bool decoder_done = false;
  std::string in;  // coded bytes not yet decoded: in[in_pos..]
  size_t in_pos = 0;
  bool reader = false;  // holds one of its address's body-reader places

  Exchange(HttpServer& s, Conn& conn) : srv(s), c(conn) {}
  // Before the connection is closed or handed on.
  void release() {
    if (reader) srv.give_reader(c.address);
    reader = false;
  }

  bool body_consumed() const { return phase == Phase::Body && framed_end; }

  ssize_t fail(Fault f) {
    if (fault == Fault::None) fault = f;
    return -1;
  }

  // Raw bytes of the connection, within the phase's deadline and limits.
  ssize_t take(char* out, size_t size);
  // A line of chunked framing, without its CRLF; 1, or -1 on error.
  int line(std::string& out, size_t max);
  // The body's bytes as framed on the wire (still coded), then 0 at its end.
  ssize_t framed_read(char* out, size_t size);

  ssize_t count_decoded(size_t n) {
    decoded += n;
    if (decoded > limit) return fail(Fault::TooLarge);
    return static_cast<ssize_t>(n);
  }

  ssize_t read_body(char* out, size_t size);

  ssize_t read(char* out, size_t size) {
    return phase == Phase::Head ? take(out, size) : read_body(out, size);
  }

  // The head is parsed: checks it, and sets up how the body is read. The
  // parser is then shown a plain body that ends where the stream ends.
  void begin_body(httplib::Request& req);
};

}  // namespace orvantide::server
