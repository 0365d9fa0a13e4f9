#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <string>
#include <thread>

#include "updater/http.hpp"

namespace orvantide::updater {
namespace {

// A loopback server on a free port, for what only a real exchange shows:
// headers on the wire, redirect limits, reason phrases, chunk reporting.
class LoopbackServer {
 public:
  LoopbackServer() {
    server_.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      int left = std::stoi(req.matches[1]);
      if (left == 0) {
        res.set_content("arrived", "application/octet-stream");
      } else {
        res.set_redirect("/hop/" + std::to_string(left - 1));
      }
    });
    server_.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("accept=" + req.get_header_value("Accept") +
                          ";agent=" + req.get_header_value("User-Agent"),
                      "text/plain");
    });
    server_.Get("/big", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(big_, "application/octet-stream");
    });
    server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("no", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    // Bound and listening already: connections wait in the backlog.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~LoopbackServer() {
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  const std::string big_ = std::string(3 * 1024 * 1024, 'x');

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST(UpdaterHttp, RequestsCarryTheirHeaders) {
  LoopbackServer server;
  auto manifest = http_get(manifest_request(server.url("/echo")), {}, nullptr);
  auto archive = http_get(archive_request(server.url("/echo")), {}, nullptr);
  ASSERT_TRUE(manifest && archive);
  EXPECT_TRUE(manifest->body.starts_with("accept=application/json;")) << manifest->body;
  EXPECT_EQ(archive->body, "accept=application/octet-stream;agent=orvantide-updater");
}

TEST(UpdaterHttp, ArchiveFollowsAtMostFiveRedirects) {
  LoopbackServer server;
  auto five = http_get(archive_request(server.url("/hop/5")), {}, nullptr);
  ASSERT_TRUE(five) << five.error().message;
  EXPECT_EQ(five->status, 200);
  EXPECT_EQ(five->body, "arrived");
  EXPECT_FALSE(http_get(archive_request(server.url("/hop/6")), {}, nullptr));
  // The manifest request follows further, as a browser would.
  EXPECT_TRUE(http_get(manifest_request(server.url("/hop/8")), {}, nullptr));
}

TEST(UpdaterHttp, StatusAndReasonOfARefusal) {
  LoopbackServer server;
  auto missing = http_get(archive_request(server.url("/missing")), {}, nullptr);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->reason, "Not Found");
  EXPECT_FALSE(http_get(archive_request("http://127.0.0.1:1/closed"), {}, nullptr));
}

TEST(UpdaterHttp, ReportsEveryChunkWithTheAnnouncedLength) {
  LoopbackServer server;
  std::size_t chunks = 0, total = 0;
  std::optional<std::uint64_t> announced;
  auto big = http_get(
      archive_request(server.url("/big")),
      [&](std::size_t chunk, std::optional<std::uint64_t> length) {
        ++chunks;
        total += chunk;
        announced = length;
      },
      nullptr);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->body.size(), server.big_.size());
  EXPECT_EQ(total, server.big_.size());
  EXPECT_GT(chunks, 1u);
  EXPECT_EQ(announced, server.big_.size());
}

TEST(UpdaterHttp, CancelEndsTheTransfer) {
  LoopbackServer server;
  std::atomic<bool> cancelled{false};
  auto big = http_get(
      archive_request(server.url("/big")),
      [&](std::size_t, std::optional<std::uint64_t>) { cancelled = true; }, &cancelled);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message, "the transfer was cancelled");
}

TEST(UpdaterHttp, ContentLengthMustBeANumber) {
  EXPECT_EQ(parse_content_length("1234"), 1234u);
  EXPECT_EQ(parse_content_length("18446744073709551615"), UINT64_MAX);
  for (const char* bad : {"", "-1", "12a", " 1", "18446744073709551616", "0x10"})
    EXPECT_FALSE(parse_content_length(bad)) << bad;
}

}  // namespace
}  // namespace orvantide::updater
