// Fetching: which addresses are refused, and the limits, against a tiny loopback server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>

#include "orvantide/convert.hpp"

using namespace orvantide::convert;
using namespace std::chrono_literals;

namespace {

// Answers each request by path, one connection at a time, and counts what it served.
class LoopbackServer {
 public:
  // `redirects`: more paths answered with a redirect; "{port}" in a target is this server's port.
  explicit LoopbackServer(std::map<std::string, std::string> redirects = {})
      : redirects_(std::move(redirects)) {
    // The `{}` leaves sin_port zero, so bind takes a free loopback port chosen by the kernel, and
    // getsockname reads it back for port() and url().
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    listen(fd_, 8);
    // The thread starts last, so run() sees fd_ and port_ already set.
    thread_ = std::thread([this] { run(); });
  }
  // Setting stop_ ends run() within one 50 ms poll, once any response in progress is done. Joining
  // before close keeps the thread from polling a closed descriptor.
  ~LoopbackServer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Counts each accepted connection, even one whose request never arrived whole. Tests compare it
  // before and after a call to prove whether a hop reached this server.
  int requests() const { return requests_; }

 private:
  // Turns a request path into a full raw HTTP response. /doc is checked first, then the redirect
  // table, then the built-in paths; anything else gets a 404. A table entry can therefore override
  // a built-in redirect but not /doc.
  std::string respond(const std::string& path) {
    std::string p = std::to_string(port_);
    auto redirect = [](const std::string& to) {
      return "HTTP/1.1 302 Found\r\nLocation: " + to + "\r\nContent-Length: 0\r\n\r\n";
    };
    if (path == "/doc") {
      std::string body = "<html><body><p>Fetched text.</p></body></html>";
      return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    if (auto it = redirects_.find(path); it != redirects_.end()) {
      std::string to = it->second;
      // Only the first "{port}" is replaced; 6 is its length.
      if (auto at = to.find("{port}"); at != std::string::npos) to.replace(at, 6, p);
      return redirect(to);
    }
    if (path == "/to-doc") return redirect("/doc");
    if (path == "/to-localhost") return redirect("http://localhost:" + p + "/doc");
    if (path == "/to-file") return redirect("file:///etc/passwd");
    if (path == "/to-metadata") return redirect("http://169.254.169.254/latest/meta-data/");
    if (path == "/loop") return redirect("/loop");
    if (path == "/big") {
      // 2 << 20 is 2 MiB, twice the 1 MiB limit set in LimitsAndFailures. With no Content-Length,
      // the client learns the size only by reading.
      std::string body(2 << 20, 'x');
      return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n" + body;  // no length given
    }
    if (path == "/slow") {
      // The sleep runs on the server thread, so no other connection is accepted while /slow is
      // being answered.
      std::this_thread::sleep_for(1500ms);
      return "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    }
    return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
  }

  void run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The short timeout is what lets the loop notice stop_ while nobody connects.
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string req;
      char buf[4096];
      // Reads until the blank line that ends the headers, two seconds of silence, or a closed
      // connection. Request bodies are never read.
      while (req.find("\r\n\r\n") == std::string::npos) {
        pollfd q{c, POLLIN, 0};
        if (poll(&q, 1, 2000) <= 0) break;
        ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, static_cast<std::size_t>(n));
      }
      ++requests_;
      // The path is the text between the first two spaces, so "GET /doc HTTP/1.1" gives "/doc". If
      // there is no space at all, it falls back to "/". A query string stays part of the path.
      auto sp1 = req.find(' '), sp2 = req.find(' ', sp1 + 1);
      std::string path = sp1 == std::string::npos ? "/" : req.substr(sp1 + 1, sp2 - sp1 - 1);
      std::string out = respond(path);
      std::size_t sent = 0;
      while (sent < out.size()) {
        // MSG_NOSIGNAL makes a client that hangs up early, as the size limit makes it do, return
        // an error here instead of raising SIGPIPE and ending the test process.
        ssize_t n = send(c, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      // Closing after one response is also what marks the end of the /big body.
      close(c);
    }
  }

  const std::map<std::string, std::string> redirects_;
  int fd_ = -1;
  int port_ = 0;
  // Both counters are atomic because the test thread reads them while the server thread writes
  // them.
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// Returns the ConvertError message, or "(fetched)" on success. Any other exception type escapes
// and fails the test.
std::string refusal(const std::string& url, const FetchLimits& limits) {
  try {
    fetch_url(url, limits);
  } catch (const ConvertError& e) {
    return e.what();
  }
  return "(fetched)";
}

// The default limits, with the timeout set to 5 s.
FetchLimits quick() {
  FetchLimits l;
  l.timeout = 5s;
  return l;
}

TEST(Fetch, RefusesOtherSchemesAndPrivateAddressesBeforeConnecting) {
  LoopbackServer server;
  std::string port = std::to_string(server.port());
  const std::vector<std::pair<std::string, const char*>> cases = {
      {"file:///etc/passwd", "not file"},
      {"ftp://example.com/a.pdf", "not ftp"},
      {"gopher://127.0.0.1:" + port + "/", "not gopher"},
      {"http://127.0.0.1:" + port + "/doc", "private network"},
      {"http://10.1.2.3/doc", "private network"},
      {"http://169.254.169.254/latest/meta-data/", "private network"},
      {"http://[::1]:" + port + "/doc", "private network"},
      {"http://[::ffff:127.0.0.1]:" + port + "/doc", "private network"},
      {"http://0.0.0.0:" + port + "/doc", "private network"},
      {"http://2130706433:" + port + "/doc", "private network"},  // 127.0.0.1 as one number
      {"http://localhost:" + port + "/doc", "private network"},   // a name: checked at connect
      {"not a url", "not a valid web address"},
  };
  // The server exists only to count: every case must be refused before any connection is made.
  for (const auto& [url, cause] : cases)
    EXPECT_NE(refusal(url, quick()).find(cause), std::string::npos)
        << url << ": " << refusal(url, quick());
  EXPECT_EQ(server.requests(), 0) << "nothing may reach a private address";
}

TEST(Fetch, PrivateAddressesWhenAllowed) {
  LoopbackServer server;
  FetchLimits l = quick();
  l.allow_private = true;
  // With allow_private set, the /to-doc redirect is followed, and final_url reports where it led
  // rather than the address asked for.
  FetchResult r = fetch_url(server.url("/to-doc"), l);
  EXPECT_EQ(std::string(r.bytes.begin(), r.bytes.end()),
            "<html><body><p>Fetched text.</p></body></html>");
  EXPECT_EQ(r.content_type, "text/html; charset=utf-8");
  EXPECT_EQ(r.final_url, server.url("/doc"));
  // Still never another scheme, even when private addresses are allowed.
  EXPECT_NE(refusal(server.url("/to-file"), l).find("not file"), std::string::npos);
}

TEST(Fetch, TrustedOriginDoesNotExtendToWhereItRedirects) {
  LoopbackServer server;
  FetchLimits l = quick();
  // The trusted origin lifts the private-address refusal only for this exact scheme, host and
  // port. 46 is the byte length of the /doc body.
  l.allowed_origins = {"http://127.0.0.1:" + std::to_string(server.port())};
  EXPECT_EQ(fetch_url(server.url("/doc"), l).bytes.size(), 46u);
  const std::vector<std::pair<std::string, const char*>> cases = {
      {"/to-localhost", "private network"},
      {"/to-metadata", "private network"},
      {"/to-file", "not file"},
  };
  for (const auto& [path, cause] : cases)
    EXPECT_NE(refusal(server.url(path), l).find(cause), std::string::npos) << path;
  // The other port on the same host is another origin.
  l.allowed_origins = {"http://127.0.0.1:1"};
  EXPECT_NE(refusal(server.url("/doc"), l).find("private network"), std::string::npos);
}

// Each hop is judged like the first address, however its host is spelled. 127.0.0.2 is this
// computer too, but not the trusted origin, and nothing listens there.
TEST(Fetch, RedirectToAPrivateAddressIsRefused) {
  // Each case becomes a redirect from "/hopN" on the trusted server.
  const std::vector<std::pair<std::string, const char*>> cases = {
      {"http://127.0.0.2:{port}/doc", "private network"},
      {"http://127.2:{port}/doc", "private network"},
      {"http://0x7f000002:{port}/doc", "private network"},
      {"http://0177.0.0.2:{port}/doc", "private network"},
      {"http://2130706434:{port}/doc", "private network"},
      {"http://127.0.0.2.:{port}/doc", "private network"},
      {"http://%31%32%37.0.0.2:{port}/doc", "private network"},
      {"http://LOCALHOST.:{port}/doc", "private network"},
      {"http://a.localhost:{port}/doc", "private network"},
      {"http://[::1]:{port}/doc", "private network"},
      {"http://[::ffff:127.0.0.2]:{port}/doc", "private network"},
      {"http://[::ffff:7f00:2]:{port}/doc", "private network"},
      {"http://[64:ff9b::127.0.0.2]:{port}/doc", "private network"},
      {"http://[2002:7f00:2::1]:{port}/doc", "private network"},
      {"http://[fe80::1%25lo]:{port}/doc", "private network"},
      {"http://10.0.0.1/doc", "private network"},
      {"http://198.18.0.1/doc", "private network"},
      {"http://100.64.0.1/doc", "private network"},
      {"http://ⓛⓞⓒⓐⓛⓗⓞⓢⓣ:{port}/doc", "not a valid web address"},      // C locale: no conversion
      {"http://example.org@127.0.0.2:{port}/doc", "private network"},  // the host is 127.0.0.2
      {"http://user:pw@localhost:{port}/doc", "private network"},
  };
  std::map<std::string, std::string> redirects;
  for (std::size_t i = 0; i < cases.size(); ++i)
    redirects["/hop" + std::to_string(i)] = cases[i].first;
  LoopbackServer server(redirects);
  FetchLimits l = quick();
  l.allowed_origins = {"http://127.0.0.1:" + std::to_string(server.port())};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    int before = server.requests();
    std::string why = refusal(server.url("/hop" + std::to_string(i)), l);
    EXPECT_NE(why.find(cases[i].second), std::string::npos) << cases[i].first << ": " << why;
    // Exactly one request per case, the hop itself, shows that the redirect target was refused
    // before any connection was made.
    EXPECT_EQ(server.requests(), before + 1) << cases[i].first;
  }
  // Other spellings of the trusted origin itself are followed, credentials and all.
  LoopbackServer same({{"/hop0", "http://2130706433:{port}/doc"},
                       {"/hop1", "http://127.1:{port}/doc"},
                       {"/hop2", "http://user:pw@127.0.0.1:{port}/doc"}});
  l.allowed_origins = {"http://127.0.0.1:" + std::to_string(same.port())};
  for (const char* hop : {"/hop0", "/hop1", "/hop2"})
    EXPECT_EQ(refusal(same.url(hop), l), "(fetched)") << hop;
}

// The limits are tightened step by step, so each case sees the settings set above it. The timeout
// is lowered last, so the earlier cases still run with 5 s.
TEST(Fetch, LimitsAndFailures) {
  LoopbackServer server;
  FetchLimits l = quick();
  l.allow_private = true;
  l.max_bytes = 1 << 20;
  EXPECT_NE(refusal(server.url("/big"), l).find("larger than the limit of 1 MB"),
            std::string::npos);
  l.max_redirects = 3;
  EXPECT_NE(refusal(server.url("/loop"), l).find("redirected too many times"), std::string::npos);
  EXPECT_NE(refusal(server.url("/missing"), l).find("HTTP status 404"), std::string::npos);
  l.timeout = 300ms;
  // /slow sleeps 1500 ms, well past the 300 ms limit.
  EXPECT_NE(refusal(server.url("/slow"), l).find("took longer"), std::string::npos);
}

}  // namespace
