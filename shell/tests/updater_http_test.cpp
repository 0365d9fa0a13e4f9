/*
 * Tests the updater's HTTP client against servers running in the same process on 127.0.0.1. There
 * is a plain-http server with fixed routes, and a TLS server whose self-signed certificate is made
 * trusted through environment variables for as long as the fixture lives. Each LoopbackServer
 * binds a free port, listens on its own thread, and is stopped and joined when destroyed, so it
 * must outlive every request made to it. The tests cover refusing anything but https, request
 * headers, redirect limits, reason phrases, progress reporting, body caps, failing callbacks,
 * cancellation and Content-Length parsing.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <new>
#include <string>
#include <thread>

#include "temp_root.hpp"
#include "updater/http.hpp"

namespace orvantide::updater {
namespace {

// The same request, allowed plain http: the loopback servers below speak
// it, the real endpoints never do.
HttpRequest over_http(HttpRequest request) {
  request.allow_http = true;
  return request;
}

using Routes = std::function<void(httplib::Server&)>;

// Registers the routes both servers share. The handlers hold big by reference, so the string must
// outlive the server; it does, because it is a member of the LoopbackServer that owns the server.
void add_routes(httplib::Server& server, const std::string& big) {
  // Each hop redirects to the next lower number until 0 answers with a body, so /hop/2 goes to
  // /hop/1, then /hop/0, which is two redirects.
  server.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    int left = std::stoi(req.matches[1]);
    if (left == 0) {
      res.set_content("arrived", "application/octet-stream");
    } else {
      res.set_redirect("/hop/" + std::to_string(left - 1));
    }
  });
  // Sends back the Accept and User-Agent headers the client put on the wire.
  server.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(
        "accept=" + req.get_header_value("Accept") + ";agent=" + req.get_header_value("User-Agent"),
        "text/plain");
  });
  server.Get("/big", [&big](const httplib::Request&, httplib::Response& res) {
    res.set_content(big, "application/octet-stream");
  });
  // No length announced: only counting what arrives can stop it.
  server.Get("/unannounced", [&big](const httplib::Request&, httplib::Response& res) {
    // Each call writes at most 16384 bytes from offset, so the 3 MiB body goes out as 192 pieces,
    // and done() is called once offset reaches the size.
    res.set_chunked_content_provider(
        "application/octet-stream", [&big](std::size_t offset, httplib::DataSink& sink) {
          if (offset >= big.size()) {
            sink.done();
          } else {
            std::size_t n = std::min<std::size_t>(16384, big.size() - offset);
            sink.write(big.data() + offset, n);
          }
          return true;
        });
  });
  // A 404 that carries a body, so a refusal comes back as a response with a status rather than as
  // an error.
  server.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("no", "text/plain");
  });
}

// A loopback server on a free port, for what only a real exchange shows:
// headers on the wire, redirect limits, reason phrases, chunk reporting.
class LoopbackServer {
 public:
  LoopbackServer() : LoopbackServer(std::make_unique<httplib::Server>(), "http", {}) {}

  // stop() must come first: listen_after_bind does not return until the server is stopped, so the
  // join would otherwise never end.
  ~LoopbackServer() {
    server_->stop();
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
  }
  // 3 MiB of 'x'. It is declared before server_, so it exists when add_routes captures it and is
  // destroyed only after the thread has been joined.
  const std::string big_ = std::string(3 * 1024 * 1024, 'x');

 protected:
  // Lets a subclass supply a TLS server and the "https" scheme; extra routes are added after the
  // shared ones.
  LoopbackServer(std::unique_ptr<httplib::Server> server, std::string scheme, const Routes& more)
      : server_(std::move(server)), scheme_(std::move(scheme)) {
    add_routes(*server_, big_);
    if (more) more(*server_);
    // The port is fixed before the thread starts, so url() is usable as soon as construction ends.
    port_ = server_->bind_to_any_port("127.0.0.1");
    // Bound and listening already: connections wait in the backlog.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
  }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  int port_ = 0;
  std::thread thread_;
};

// A self-signed certificate for 127.0.0.1, trusted through SSL_CERT_FILE
// for as long as the server lives.
struct TestCertificate {
  // Version value 2 means X.509 v3, which is needed for the extensions. The certificate is valid
  // from a minute ago to an hour ahead, and it is its own issuer.
  TestCertificate() {
    key = EVP_EC_gen("P-256");
    cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                              {NID_basic_constraints, "critical,CA:TRUE"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
      X509_add_ext(cert, ext, -1);
      X509_EXTENSION_free(ext);
    }
    // Signed last, because any field changed after this would no longer match the signature.
    X509_sign(cert, key, EVP_sha256());
  }
  ~TestCertificate() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
};

class TlsLoopbackServer : public TempRootTest {
 protected:
  void SetUp() override {
    TempRootTest::SetUp();
    std::string pem = root_ + "/server.pem";
    FILE* out = std::fopen(pem.c_str(), "w");
    ASSERT_NE(out, nullptr);
    PEM_write_X509(out, certificate_.cert);
    std::fclose(out);
    // Only variables that were set are saved; TearDown unsets both and then restores these, so a
    // variable that was unset stays unset.
    for (const char* name : {"SSL_CERT_FILE", "SSL_CERT_DIR"})
      if (const char* value = g_getenv(name)) saved_env_.emplace_back(name, value);
    g_setenv("SSL_CERT_FILE", pem.c_str(), TRUE);
    g_setenv("SSL_CERT_DIR", root_.c_str(), TRUE);
    // /to-plain points at the plain server. plain_ is built with the fixture, before SetUp, so its
    // port is already known.
    tls_ = std::make_unique<Tls>(certificate_, [this](httplib::Server& server) {
      server.Get("/to-plain", [this](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(plain_.url("/echo"));
      });
    });
  }
  void TearDown() override {
    // The TLS server stops before the trust settings it relied on are taken away.
    tls_.reset();
    g_unsetenv("SSL_CERT_FILE");
    g_unsetenv("SSL_CERT_DIR");
    for (const auto& [name, value] : saved_env_) g_setenv(name.c_str(), value.c_str(), TRUE);
    TempRootTest::TearDown();
  }

  struct Tls : LoopbackServer {
    Tls(const TestCertificate& c, const Routes& more)
        : LoopbackServer(std::make_unique<httplib::SSLServer>(c.cert, c.key), "https", more) {}
  };

  // Declared before tls_, so the key and certificate outlive the TLS server.
  TestCertificate certificate_;
  std::vector<std::pair<std::string, std::string>> saved_env_;
  LoopbackServer plain_;
  std::unique_ptr<Tls> tls_;
};

// The manifest, the archive and every redirect go over https only.
TEST_F(TlsLoopbackServer, UpdaterRequestsAreHttpsOnly) {
  auto secure = http_get(manifest_request(tls_->url("/echo")), {}, nullptr);
  ASSERT_TRUE(secure) << secure.error().message;
  EXPECT_EQ(secure->status, 200);
  auto hops = http_get(archive_request(tls_->url("/hop/2")), {}, nullptr);
  ASSERT_TRUE(hops) << hops.error().message;
  EXPECT_EQ(hops->body, "arrived");

  // Plain http given directly, and https redirected to http, for both kinds of request: all four
  // must be refused with the https-only message.
  for (const HttpRequest& request :
       {manifest_request(plain_.url("/echo")), archive_request(plain_.url("/echo")),
        manifest_request(tls_->url("/to-plain")), archive_request(tls_->url("/to-plain"))}) {
    auto refused = http_get(request, {}, nullptr);
    ASSERT_FALSE(refused) << request.url;
    EXPECT_TRUE(refused.error().message.starts_with("only https is allowed: "))
        << request.url << ": " << refused.error().message;
  }
}

TEST(UpdaterHttp, RequestsCarryTheirHeaders) {
  LoopbackServer server;
  auto manifest = http_get(over_http(manifest_request(server.url("/echo"))), {}, nullptr);
  auto archive = http_get(over_http(archive_request(server.url("/echo"))), {}, nullptr);
  ASSERT_TRUE(manifest && archive);
  EXPECT_TRUE(manifest->body.starts_with("accept=application/json;")) << manifest->body;
  // The archive request asks for octet-stream under the updater's agent; for the manifest only the
  // Accept prefix is pinned.
  EXPECT_EQ(archive->body, "accept=application/octet-stream;agent=orvantide-updater");
}

TEST(UpdaterHttp, ArchiveFollowsAtMostFiveRedirects) {
  LoopbackServer server;
  auto five = http_get(over_http(archive_request(server.url("/hop/5"))), {}, nullptr);
  ASSERT_TRUE(five) << five.error().message;
  EXPECT_EQ(five->status, 200);
  EXPECT_EQ(five->body, "arrived");
  // Six hops are one more than the archive's limit, so this exchange fails, while five succeeded
  // above.
  EXPECT_FALSE(http_get(over_http(archive_request(server.url("/hop/6"))), {}, nullptr));
  // The manifest request follows further, as a browser would.
  EXPECT_TRUE(http_get(over_http(manifest_request(server.url("/hop/8"))), {}, nullptr));
}

TEST(UpdaterHttp, StatusAndReasonOfARefusal) {
  LoopbackServer server;
  auto missing = http_get(over_http(archive_request(server.url("/missing"))), {}, nullptr);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->reason, "Not Found");
  // Nothing answers on this port, so the result is an error and not a response.
  EXPECT_FALSE(http_get(over_http(archive_request("http://127.0.0.1:1/closed")), {}, nullptr));
}

TEST(UpdaterHttp, ReportsEveryChunkWithTheAnnouncedLength) {
  LoopbackServer server;
  std::size_t chunks = 0, total = 0;
  std::optional<std::uint64_t> announced;
  auto big = http_get(
      over_http(archive_request(server.url("/big"))),
      [&](std::size_t chunk, std::optional<std::uint64_t> length) {
        ++chunks;
        total += chunk;
        announced = length;
      },
      nullptr);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->body.size(), server.big_.size());
  EXPECT_EQ(total, server.big_.size());
  // More than one call shows progress is reported as data arrives, not once at the end.
  EXPECT_GT(chunks, 1u);
  EXPECT_EQ(announced, server.big_.size());
}

// A body over the cap fails the exchange: an announced one before any of it
// is kept, an unannounced one once the cap is passed.
TEST(UpdaterHttp, BodiesAreCapped) {
  LoopbackServer server;
  const std::uint64_t size = server.big_.size();
  struct Case {
    const char* path;
    std::uint64_t cap;
    bool ok;
    std::uint64_t most_kept;  // bytes the sink may have seen
  };
  // An announced length over the cap fails before the sink sees a byte, so most_kept is 0. Without
  // a length, the sink may see up to the cap and no more, e.g. at most 100000 bytes of the 3 MiB.
  const Case cases[] = {
      {"/big", size, true, size},
      {"/big", size - 1, false, 0},
      {"/unannounced", size, true, size},
      {"/unannounced", size - 1, false, size - 1},
      {"/unannounced", 100000, false, 100000},
  };
  for (const Case& c : cases) {
    std::uint64_t kept = 0;
    auto got = http_stream(
        over_http(archive_request(server.url(c.path), c.cap)),
        [&](std::span<const std::uint8_t> chunk) -> Result<void> {
          kept += chunk.size();
          return {};
        },
        {}, nullptr);
    std::string name = std::string(c.path) + " cap " + std::to_string(c.cap);
    EXPECT_EQ(bool(got), c.ok) << name;
    if (!c.ok) {
      EXPECT_EQ(got.error().message,
                "the response is larger than the limit of " + std::to_string(c.cap) + " bytes")
          << name;
    }
    EXPECT_LE(kept, c.most_kept) << name;
  }
  // The manifest's own cap is far below this body.
  auto manifest = http_get(over_http(manifest_request(server.url("/big"))), {}, nullptr);
  ASSERT_FALSE(manifest);
  // 1048576 bytes is 1 MiB, the manifest's cap, a third of the body.
  EXPECT_EQ(manifest.error().message, "the response is larger than the limit of 1048576 bytes");
}

// Nothing thrown while receiving crosses libcurl: the exchange fails with it,
// and so does a sink that cannot keep a chunk.
TEST(UpdaterHttp, FailuresWhileReceivingEndTheExchange) {
  LoopbackServer server;
  const HttpRequest request = over_http(archive_request(server.url("/big")));
  // The bad_alloc thrown from the progress callback ends the exchange with its what() text as the
  // error.
  auto thrown = http_get(
      request, [](std::size_t, std::optional<std::uint64_t>) { throw std::bad_alloc(); }, nullptr);
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().message, std::bad_alloc().what());

  // A sink error is passed through unchanged as the exchange's error.
  auto full = http_stream(
      request,
      [](std::span<const std::uint8_t>) -> Result<void> {
        return Error{"No space left on device"};
      },
      {}, nullptr);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message, "No space left on device");
}

TEST(UpdaterHttp, CancelEndsTheTransfer) {
  LoopbackServer server;
  std::atomic<bool> cancelled{false};
  // The first progress call sets the flag, so the 3 MiB transfer stops early with the cancellation
  // error.
  auto big = http_get(
      over_http(archive_request(server.url("/big"))),
      [&](std::size_t, std::optional<std::uint64_t>) { cancelled = true; }, &cancelled);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message, "the transfer was cancelled");
}

TEST(UpdaterHttp, ContentLengthMustBeANumber) {
  EXPECT_EQ(parse_content_length("1234"), 1234u);
  // The largest uint64 value is accepted. The list below holds one more than it, and also a sign,
  // a leading space, a hex prefix, trailing letters and an empty string, all of which are refused.
  EXPECT_EQ(parse_content_length("18446744073709551615"), UINT64_MAX);
  for (const char* bad : {"", "-1", "12a", " 1", "18446744073709551616", "0x10"})
    EXPECT_FALSE(parse_content_length(bad)) << bad;
}

}  // namespace
}  // namespace orvantide::updater
