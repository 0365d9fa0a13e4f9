// The connection layer against clients that misbehave: bodies over their
// limit however they are framed or coded, slow and idle connections, control
// bytes in headers, and pipelined requests.
#include <arpa/inet.h>
#include <brotli/encode.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>
#include <fstream>
#include <set>

#include "crypto.hpp"
#include "helpers.hpp"

using namespace orvantide::server;
using namespace orvantide::server::testing;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// A bare connection: bytes go out exactly as written.
class Raw {
 public:
  // Connects to loopback at construction and throws if the connect fails. The type is non-copyable
  // because it owns the descriptor closed in the destructor.
  explicit Raw(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      throw std::runtime_error("connect");
  }
  ~Raw() { close(fd_); }
  Raw(const Raw&) = delete;

  // Loops until every byte is out, since send may take only part. MSG_NOSIGNAL turns a closed peer
  // into a false return instead of SIGPIPE.
  bool send_all(const std::string& s) {
    for (size_t off = 0; off < s.size();) {
      ssize_t n = ::send(fd_, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }
  // Sends what fits without blocking; false once the peer is gone.
  bool send_some(const std::string& s, size_t& sent) {
    // MSG_DONTWAIT returns at once. EAGAIN means the socket buffer is full but the peer is still
    // there, so it counts as success with nothing added to sent.
    ssize_t n = ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) sent += static_cast<size_t>(n);
    return n > 0 || errno == EAGAIN || errno == EWOULDBLOCK;
  }
  // With 0 ms this only checks whether data or a close is already waiting.
  bool readable(int ms) {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
  }

  struct Answer {
    int status = 0;  // 0: none within the time
    std::string head, body;
    // Matches only this exact spelling and case of the header.
    bool closes() const { return head.find("Connection: close") != std::string::npos; }
    json json_body() const { return json::parse(body, nullptr, false); }
  };
  // One answer with a Content-Length, or status 0 if the connection ends or
  // nothing complete arrives in time.
  Answer answer(std::chrono::milliseconds within = 5000ms) {
    auto until = Clock::now() + within;
    Answer a;
    size_t end;
    // Reads until the blank line ends the head. The head keeps the last header's CRLF, so a search
    // for a header followed by "\r\n" still works.
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos)
      if (!more(until)) return a;
    a.head = buf_.substr(0, end + 2);
    size_t len = 0;
    // 16 is the length of "Content-Length: ". With no length header, len stays 0 and the answer is
    // taken as head only.
    for (const char* key : {"Content-Length: ", "content-length: "})
      if (auto p = a.head.find(key); p != std::string::npos)
        len = std::stoul(a.head.substr(p + 16));
    while (buf_.size() < end + 4 + len)
      if (!more(until)) return a;
    a.body = buf_.substr(end + 4, len);
    // Only this answer's bytes are removed, so pipelined answers already received stay in buf_ for
    // the next call.
    buf_.erase(0, end + 4 + len);
    // The status is the three characters after "HTTP/1.1 ".
    a.status = std::stoi(a.head.substr(9, 3));
    return a;
  }
  // True once the server has closed the connection (nothing more to read).
  bool closed_within(std::chrono::milliseconds within) {
    // Drains everything until the deadline or end of stream. Bytes read here are appended to buf_
    // and are not lost.
    auto until = Clock::now() + within;
    while (more(until)) {
    }
    return eof_;
  }

 private:
  bool more(Clock::time_point until) {
    if (eof_) return false;
    // The time left is recomputed on each call so that one deadline covers the whole answer,
    // however many reads it takes.
    int ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
    if (ms <= 0 || !readable(ms)) return false;
    char b[65536];
    ssize_t n = recv(fd_, b, sizeof b, 0);
    // recv returning 0 or an error marks the connection as ended; later calls return false without
    // touching the socket.
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    buf_.append(b, static_cast<size_t>(n));
    return true;
  }
  int fd_;
  std::string buf_;
  bool eof_ = false;
};

// Coded bodies, built a piece at a time so that the test itself never holds
// what they decode to: `repeat` times `piece` between `head` and `tail`.
struct Plain {
  // Only the tail is passed with last set, so the encoders finish their stream exactly once, after
  // the final piece.
  std::string head, piece, tail;
  size_t repeat = 0;
  template <typename F>
  void each(F f) const {
    f(head, false);
    for (size_t i = 0; i < repeat; ++i) f(piece, false);
    f(tail, true);
  }
};

std::string gzip(const Plain& in, bool zlib_header = false) {
  z_stream z{};
  // Level 1 keeps encoding fast. Window bits 15+16 writes a gzip wrapper, and plain 15 writes the
  // zlib wrapper the tests send as "deflate".
  deflateInit2(&z, 1, Z_DEFLATED, zlib_header ? 15 : 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out;
  char buf[65536];
  in.each([&](const std::string& s, bool last) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.data()));
    z.avail_in = static_cast<uInt>(s.size());
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
  });
  deflateEnd(&z);
  return out;
}

std::string brotli(const Plain& in) {
  BrotliEncoderState* st = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
  // Quality 1 keeps the 256 MiB bomb quick to encode.
  BrotliEncoderSetParameter(st, BROTLI_PARAM_QUALITY, 1);
  std::string out;
  uint8_t buf[65536];
  in.each([&](const std::string& s, bool last) {
    size_t avail_in = s.size();
    auto next_in = reinterpret_cast<const uint8_t*>(s.data());
    for (;;) {
      size_t avail_out = sizeof buf;
      uint8_t* next_out = buf;
      BrotliEncoderCompressStream(st, last ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_PROCESS,
                                  &avail_in, &next_in, &avail_out, &next_out, nullptr);
      out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
      // On the last piece the loop runs until the encoder reports finished. Before that it stops
      // once the input is used and no output is pending.
      if (avail_in == 0 && (last ? BrotliEncoderIsFinished(st) : !BrotliEncoderHasMoreOutput(st)))
        break;
    }
  });
  BrotliEncoderDestroyInstance(st);
  return out;
}

std::string gzip(const std::string& s, bool zlib_header = false) {
  // The whole string goes in as the head, with no repeated piece and an empty tail.
  return gzip(Plain{s, "", "", 0}, zlib_header);
}
std::string brotli(const std::string& s) { return brotli(Plain{s, "", "", 0}); }

// Example: "abcdefghij" with piece 4 gives "4\r\nabcd\r\n4\r\nefgh\r\n2\r\nij\r\n0\r\n\r\n". Empty
// input gives only the terminating chunk.
std::string chunked(const std::string& in, size_t piece = 1000) {
  std::string out;
  for (size_t i = 0; i < in.size(); i += piece) {
    std::string part = in.substr(i, piece);
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", part.size());
    out += size + part + "\r\n";
  }
  return out + "0\r\n\r\n";
}

std::string post(const std::string& path, const std::string& headers, const std::string& body) {
  // Each header passed in must end with CRLF; the CRLF added here closes the head. No
  // Content-Length is added, so the caller chooses the framing.
  return "POST " + path + " HTTP/1.1\r\nHost: t\r\n" + headers + "\r\n" + body;
}

// VmHWM is the process's peak resident size in kB. Because the server runs in this process, it
// covers the server's memory as well; -1 means the line was not found.
long peak_rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

}  // namespace

// Bodies that decode to far more than they weigh, or stream on without end,
// are refused with 413 once the limit is passed, not after they were held.
TEST(Http, BodiesOverTheLimitAreRefusedWhileRead) {
  TestServer srv;
  const std::string login = R"({"email":"nobody@example.com","password":"wrong password"})";
  // Measured before the bombs are encoded; encoding streams piece by piece, so it adds little to
  // the peak.
  long before = peak_rss_kib();
  // Each decodes to 256 MiB of JSON.
  const Plain bomb{"{\"email\":\"", std::string(1u << 20, 'a'), "\"}", 256};
  const std::string bomb_gz = gzip(bomb), bomb_zlib = gzip(bomb, true), bomb_br = brotli(bomb);
  struct Case {
    const char* what;
    std::string request;
    int status;
  } cases[] = {
      {"gzip within the limit",
       post("/user/login",
            "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(gzip(login).size()) +
                "\r\n",
            gzip(login)),
       401},
      {"chunked within the limit",
       post("/user/login", "Transfer-Encoding: chunked\r\n", chunked(login, 7)), 401},
      {"chunked gzip within the limit",
       post("/user/login", "Transfer-Encoding: chunked\r\nContent-Encoding: gzip\r\n",
            chunked(gzip(login), 5)),
       401},
      {"br within the limit",
       post("/user/login",
            "Content-Encoding: br\r\nContent-Length: " + std::to_string(brotli(login).size()) +
                "\r\n",
            brotli(login)),
       401},
      {"gzip bomb",
       post("/user/login",
            "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(bomb_gz.size()) + "\r\n",
            bomb_gz),
       413},
      {"deflate bomb",
       post("/user/login",
            "Content-Encoding: deflate\r\nContent-Length: " + std::to_string(bomb_zlib.size()) +
                "\r\n",
            bomb_zlib),
       413},
      {"chunked gzip bomb",
       post("/user/login", "Transfer-Encoding: chunked\r\nContent-Encoding: gzip\r\n",
            chunked(bomb_gz, 65536)),
       413},
      {"br bomb",
       post("/user/login",
            "Content-Encoding: br\r\nContent-Length: " + std::to_string(bomb_br.size()) + "\r\n",
            bomb_br),
       413},
      {"a coding the service does not know",
       post("/user/login", "Content-Encoding: compress\r\nContent-Length: 2\r\n", "{}"), 415},
      {"corrupt gzip",
       post("/user/login", "Content-Encoding: gzip\r\nContent-Length: 10\r\n", "0123456789"), 400},
      {"broken chunk framing",
       post("/user/login", "Transfer-Encoding: chunked\r\n", "zz\r\n{}\r\n0\r\n\r\n"), 400},
      {"both a length and chunks",
       post("/user/login", "Transfer-Encoding: chunked\r\nContent-Length: 9\r\n", chunked(login)),
       400},
  };
  for (auto& c : cases) {
    // A fresh connection per case, because refusals close their connection.
    Raw conn(srv.config().port);
    conn.send_all(c.request);
    auto a = conn.answer(20s);
    EXPECT_EQ(a.status, c.status) << c.what << ": " << a.head << a.body;
    // 401 is an ordinary answer, so only real refusals are checked for the error body and the
    // closing header.
    if (a.status >= 400 && a.status != 401) {
      EXPECT_TRUE(a.json_body()["error_reason"].is_string()) << c.what;
      EXPECT_TRUE(a.closes()) << c.what;
    }
  }
  // Nothing near the 256 MiB the bombs decode to was ever held.
  EXPECT_LT(peak_rss_kib() - before, 64 * 1024);

  // A chunked body that goes on and on is answered long before its end.
  {
    Raw conn(srv.config().port);
    conn.send_all("POST /user/login HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n");
    // The chunk size "10000" is hex for 65536, so each chunk frames exactly 65536 bytes and is
    // 65545 bytes on the wire.
    const std::string chunk = "10000\r\n" + std::string(65536, 'a') + "\r\n";
    size_t sent = 0, off = 0;
    Raw::Answer a;
    // Sending stops at 128 MiB, after 20 s, or as soon as the service has something to read,
    // meaning its answer.
    for (auto until = Clock::now() + 20s; sent < (128u << 20) && Clock::now() < until;) {
      if (conn.readable(0)) break;
      size_t was = sent;
      if (!conn.send_some(chunk.substr(off), sent)) break;  // the service closed
      // off is the position within the repeating chunk text. For example, off 0 plus 40,000 bytes
      // sent gives 40,000, and the remaining 25,545 bytes wrap it back to 0.
      off = (off + sent - was) % chunk.size();
      // When the socket buffer is full and nothing went out, wait up to 10 ms for an answer
      // instead of spinning.
      if (sent == was) conn.readable(10);
    }
    a = conn.answer(5s);
    EXPECT_EQ(a.status, 413);
    EXPECT_LT(sent, 32u << 20) << "the stream was read on long past the limit";
  }
  // After all the refusals, the service still serves new connections.
  EXPECT_EQ(srv.get("/health").status, 200);
}

TEST(Http, UploadsOverTheServiceLimitAre413) {
  // The file part is (64 << 10) + (2 << 20) = 2,162,688 bytes, far beyond the 64 KiB limit, sent
  // once with a length and once chunked.
  TestServer srv([](ServiceConfig& c) { c.max_upload_bytes = 64 * 1024; });
  Account a = srv.signup("big@example.com");
  json fields = srv.post("/pdf/get-upload-url", {{"filename", "big.pdf"}}, a.token).body["fields"];
  std::vector<std::pair<std::string, std::string>> parts;
  for (auto& [k, v] : fields.items()) parts.push_back({k, v});
  parts.push_back({"file", std::string((64 << 10) + (2 << 20), 'x')});
  const std::string boundary = "----b";
  std::string form = multipart(parts, boundary);
  // The Origin header checks that even the 413 carries the matching CORS header.
  std::string type = "Content-Type: multipart/form-data; boundary=" + boundary +
                     "\r\nOrigin: orvantide://localhost\r\n";
  for (bool chunks : {false, true}) {
    Raw conn(srv.config().port);
    conn.send_all(
        chunks
            ? post("/storage/upload", type + "Transfer-Encoding: chunked\r\n", chunked(form, 65536))
            : post("/storage/upload",
                   type + "Content-Length: " + std::to_string(form.size()) + "\r\n", form));
    auto r = conn.answer(20s);
    EXPECT_EQ(r.status, 413) << (chunks ? "chunked: " : "with a length: ") << r.body;
    EXPECT_EQ(r.json_body()["error_type"], "payload_too_large");
    EXPECT_NE(r.head.find("Access-Control-Allow-Origin: orvantide://localhost"), std::string::npos)
        << r.head;
  }
  // A refused upload leaves no row in the uploads table.
  EXPECT_EQ(srv.scalar("SELECT COUNT(*) FROM uploads"), "0");
}

// Connections that trickle their headers, stall in a body or sit idle hold no
// worker: with a pool of four, /health answers at once throughout, and the
// slow ones are cut off at their deadlines.
TEST(Http, SlowAndIdleClientsDoNotStarveOthers) {
  // Short header and read deadlines keep the test quick, while the long keep-alive timeout keeps
  // the idle connections open for the whole test.
  TestServer srv([](ServiceConfig& c) {
    c.http_threads = 4;
    c.header_timeout_ms = 1500;
    c.read_timeout_ms = 1000;
    c.keep_alive_timeout_ms = 30000;
  });
  std::vector<std::unique_ptr<Raw>> trickling, idle, stalled;
  // Forty connections, ten times the pool, each send only a request line and keep the head
  // unfinished.
  for (int i = 0; i < 40; ++i) {
    trickling.push_back(std::make_unique<Raw>(srv.config().port));
    trickling.back()->send_all("GET /health HTTP/1.1\r\n");
  }
  for (int i = 0; i < 10; ++i) {  // keep-alive connections between requests
    idle.push_back(std::make_unique<Raw>(srv.config().port));
    idle.back()->send_all("GET /health HTTP/1.1\r\nHost: t\r\n\r\n");
    ASSERT_EQ(idle.back()->answer().status, 200);
  }
  // Bodies that stop halfway: one address may keep half the pool (two
  // workers) waiting on its bodies; a third such request is turned away.
  for (int i = 0; i < 3; ++i) {
    stalled.push_back(std::make_unique<Raw>(srv.config().port));
    // Declares 100 body bytes but sends only the 9 of {"email":, so the body never completes.
    stalled.back()->send_all(post("/user/login", "Content-Length: 100\r\n", "{\"email\":"));
  }
  auto start = Clock::now();
  double worst_ms = 0;
  int rounds = 0;
  // About 1.2 s of rounds. Each round adds one more header line to every trickling client so it
  // keeps sending, then times a fresh /health probe.
  while (Clock::now() - start < 1200ms) {
    for (auto& t : trickling) t->send_all("X-Slow: " + std::to_string(rounds) + "\r\n");
    auto t0 = Clock::now();
    Raw probe(srv.config().port);
    probe.send_all("GET /health HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
    auto r = probe.answer(3s);
    worst_ms =
        std::max(worst_ms, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    ASSERT_EQ(r.status, 200) << "round " << rounds;
    ++rounds;
    std::this_thread::sleep_for(100ms);
  }
  // No probe took a full second, so the slow connections did not hold the pool.
  EXPECT_LT(worst_ms, 1000);
  // Past the header deadline each trickling client gets 408 and is closed,
  // though it was still sending; a stalled body gets 408 at its read time-out.
  for (auto& t : trickling) {
    auto r = t->answer(3s);
    EXPECT_EQ(r.status, 408) << r.head;
    EXPECT_TRUE(t->closed_within(1s));
  }
  std::multiset<int> stalled_answers;
  for (auto& s : stalled) {
    stalled_answers.insert(s->answer(3s).status);
    EXPECT_TRUE(s->closed_within(1s));
  }
  // A multiset because the order in which the three stalled connections were refused is not fixed;
  // two hit the read timeout and one is turned away.
  EXPECT_EQ(stalled_answers, (std::multiset<int>{408, 408, 503}));
  // The idle ones are still usable.
  for (auto& c : idle) {
    c->send_all("GET /health HTTP/1.1\r\nHost: t\r\n\r\n");
    EXPECT_EQ(c->answer().status, 200);
  }
}

TEST(Http, ConnectionsPerAddressAreCapped) {
  // Six connections are opened and kept open after their answers, filling the cap.
  TestServer srv([](ServiceConfig& c) { c.max_connections_per_address = 6; });
  std::vector<std::unique_ptr<Raw>> held;
  for (int i = 0; i < 6; ++i) {
    held.push_back(std::make_unique<Raw>(srv.config().port));
    held.back()->send_all("GET /health HTTP/1.1\r\nHost: t\r\n\r\n");
    ASSERT_EQ(held.back()->answer().status, 200);
  }
  Raw extra(srv.config().port);
  // The seventh connection is refused with a 503 before it sends anything.
  auto r = extra.answer(2s);
  EXPECT_EQ(r.status, 503) << r.head;
  EXPECT_EQ(r.json_body()["error_type"], "server_busy");
  // A place freed is a place again.
  held.pop_back();
  for (int i = 0; i < 100; ++i) {
    if (srv.get("/health").status == 200) return;
    std::this_thread::sleep_for(10ms);
  }
  ADD_FAILURE() << "no connection accepted after one closed";
}

TEST(Http, HeaderValuesWithControlBytesAreRefused) {
  TestServer srv;
  Account a = srv.signup("ctl@example.com");
  struct Case {
    const char* what;
    std::string header;
    int status;
  } cases[] = {
      {"a token, a NUL and junk", "Authorization: " + a.token + "%00junk", 400},
      {"a raw NUL", "Authorization: " + a.token + std::string(1, '\0') + "junk", 400},
      {"an encoded line feed", "X-Note: a%0Ab", 400},
      {"a raw escape byte", "X-Note: a\x1b[2Jb", 400},
      {"DEL", "X-Note: a\x7f", 400},
      {"a tab is fine", "Authorization: " + a.token + "\r\nX-Note: a\tb", 200},
      {"the token alone", "Authorization: " + a.token, 200},
  };
  for (auto& c : cases) {
    Raw conn(srv.config().port);
    // /user/profile needs the token, so the 200 cases also show the Authorization value survived
    // intact.
    conn.send_all("GET /user/profile HTTP/1.1\r\nHost: t\r\n" + c.header + "\r\n\r\n");
    auto r = conn.answer();
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    if (c.status == 400) EXPECT_TRUE(r.json_body()["error_reason"].is_string()) << c.what;
  }
}

// Requests sent back to back on one connection are all answered, in order.
TEST(Http, PipelinedRequestsAreAnsweredInOrder) {
  TestServer srv;
  Account a = srv.signup("pipe@example.com");
  std::string item = srv.add_item(a.id, "Piped");
  const std::string login = R"({"email":"pipe@example.com","password":"correct horse 1"})";
  // Six requests with different framings. The stray CRLF before the last GET must be skipped
  // without disturbing the order of the answers.
  std::string batch =
      "GET /health HTTP/1.1\r\nHost: t\r\n\r\n" +
      post("/user/login", "Content-Length: " + std::to_string(login.size()) + "\r\n", login) +
      "GET /audio/" + item + " HTTP/1.1\r\nHost: t\r\nAuthorization: " + a.token + "\r\n\r\n" +
      post("/user/login", "Transfer-Encoding: chunked\r\n", chunked(login, 10)) +
      "GET /audio/nothing-here HTTP/1.1\r\nHost: t\r\nAuthorization: " + a.token + "\r\n\r\n" +
      "\r\nGET /health HTTP/1.1\r\nHost: t\r\n\r\n";
  Raw conn(srv.config().port);
  conn.send_all(batch);
  // Answers must come in request order; the fifth is the unknown item.
  int expect[] = {200, 200, 200, 200, 404, 200};
  for (size_t i = 0; i < std::size(expect); ++i) {
    auto r = conn.answer(3s);
    ASSERT_EQ(r.status, expect[i]) << "answer " << i << ": " << r.head;
    // Answers 1 and 3 are the logins, framed by length and by chunks, and both return the
    // account's id.
    if (i == 1 || i == 3) EXPECT_EQ(r.json_body()["_id"], a.id);
    if (i == 2) EXPECT_NE(r.body.find(item), std::string::npos) << r.body;
  }
  // And the connection stays open for more.
  conn.send_all("GET /health HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_EQ(conn.answer().status, 200);
}
