/*
 * Tests cover_file and CoverCache against temporary folders and local servers: addresses map to
 * single cache files, a cached cover is answered as a file URI, covers over max_bytes are not
 * kept, and a fetch ends on timeout or when its cache goes.
 */
#include "cover_cache.hpp"

#include <arpa/inet.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "temp_root.hpp"

namespace orvantide {
namespace {

using namespace std::chrono_literals;

TEST(CoverFile, OneFilePerWebAddressUnderTheCacheFolder) {
  const std::string dir = "/home/ada/.cache/com.orvantide.app/covers";
  auto a = cover_file(dir, "https://media.example/a.png");
  auto b = cover_file(dir, "http://media.example/a.png?size=2");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->rfind(dir + "/", 0), 0U) << *a;
  // No further slash after the folder means each cover is a single file name, never a nested path.
  EXPECT_EQ(a->find('/', dir.size() + 1), std::string::npos) << *a;
  EXPECT_NE(*a, *b);
  // The same address must map to the same file, so a later start finds what an earlier one stored.
  EXPECT_EQ(a, cover_file(dir, "https://media.example/a.png"));

  // Nothing the shell should read or fetch by itself.
  for (const char* url : {"", "file:///etc/passwd", "orvantide://localhost/a.png",
                          "data:image/png;base64,AA", "ftp://media.example/a.png", "/a.png"})
    EXPECT_FALSE(cover_file(dir, url).has_value()) << url;
}

TEST(CoverCache, ACachedCoverIsAnsweredAtOnceAsAFileUri) {
  g_autofree gchar* dir = g_dir_make_tmp("covers-XXXXXX", nullptr);
  ASSERT_NE(dir, nullptr);
  // Nothing in this test serves this address, so the callback can only come from the file written
  // below.
  const std::string url = "http://127.0.0.1:9/never-fetched.png";
  std::string path = *cover_file(dir, url);
  ASSERT_TRUE(g_file_set_contents(path.c_str(), "png", -1, nullptr));

  std::string got;
  CoverCache(dir).fetch(url, [&](const std::string& uri) { got = uri; });
  g_autofree gchar* expected = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  // The callback already ran inside fetch, since no main loop iteration happened in between.
  EXPECT_EQ(got, expected);

  g_remove(path.c_str());
  g_rmdir(dir);
}

class CoverFetch : public TempRootTest {
 protected:
  std::string dir() const { return root_ + "/covers"; }
  bool cached(const std::string& url) const {
    // Dereferences cover_file's result unchecked, so it may only be called with addresses that
    // function accepts.
    return g_file_test(cover_file(dir(), url)->c_str(), G_FILE_TEST_IS_REGULAR);
  }
};

// A cover is kept once it has arrived; one over the cap is not kept at all.
TEST_F(CoverFetch, KeepsACoverUnderTheCapOnly) {
  httplib::Server server;
  server.Get("/small.png", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(1000, 'p'), "image/png");
  });
  server.Get("/large.png", [](const httplib::Request&, httplib::Response& res) {
    // 1001 bytes is one over the 1000-byte cap below, while 1000 sits exactly at it and must be
    // kept.
    res.set_content(std::string(1001, 'p'), "image/png");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread listening([&] { server.listen_after_bind(); });
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  std::string small_uri;
  {
    CoverCache cache(dir(), {.timeout_seconds = 10, .max_bytes = 1000});
    cache.fetch(base + "/small.png", [&](const std::string& uri) { small_uri = uri; });
    cache.fetch(base + "/large.png", [](const std::string&) { ADD_FAILURE() << "large kept"; });
    const auto end = std::chrono::steady_clock::now() + 10s;
    // Results arrive through the default main context, so the test pumps it until the small
    // cover's callback fires or ten seconds pass.
    while (small_uri.empty() && std::chrono::steady_clock::now() < end)
      g_main_context_iteration(nullptr, FALSE);
  }
  // Both fetches have ended with the cache.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  server.stop();
  listening.join();
  EXPECT_TRUE(cached(base + "/small.png"));
  EXPECT_FALSE(small_uri.empty());
  EXPECT_FALSE(cached(base + "/large.png"));
}

// A server that takes the connection and never answers; it sees when the
// client lets go.
class SilentServer {
 public:
  SilentServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address has port 0, so bind takes a free loopback port and getsockname then reads
    // back which one.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size);
    ::listen(listener_, 4);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      // Only the first connection is accepted; the thread then reads until the peer closes or the
      // socket is shut down, and records that as closed_.
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      set([&] { client_ = client; });
      char buf[4096];
      while (::recv(client, buf, sizeof buf, 0) > 0) {
      }
      set([&] { closed_ = true; });
    });
  }
  // Shutting down both sockets ends a thread still blocked in accept4 or recv, so the join below
  // does not hang.
  ~SilentServer() {
    ::shutdown(listener_, SHUT_RDWR);
    set([&] {
      if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
    });
    thread_.join();
    // client_ is read here without the lock because the join has ended the only thread that writes
    // it.
    if (client_ >= 0) ::close(client_);
    ::close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/cover.png"; }
  bool connected_within(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, wait, [&] { return client_ >= 0; });
  }
  bool closed_within(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, wait, [&] { return closed_; });
  }

 private:
  // Every change to the shared fields goes through here: made under the mutex, with waiters woken
  // after it is released.
  template <typename Fn>
  void set(Fn fn) {
    {
      std::lock_guard lock(mutex_);
      fn();
    }
    changed_.notify_all();
  }

  int listener_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  int client_ = -1;
  bool closed_ = false;
  std::thread thread_;
};

TEST_F(CoverFetch, AFetchWithoutAnAnswerTimesOut) {
  SilentServer server;
  // With a one-second timeout the connection must be dropped well inside the four seconds allowed
  // after connecting, and nothing may be cached.
  CoverCache cache(dir(), {.timeout_seconds = 1});
  cache.fetch(server.url(), [](const std::string&) { ADD_FAILURE() << "no cover was sent"; });
  ASSERT_TRUE(server.connected_within(5000ms));
  EXPECT_TRUE(server.closed_within(4000ms));
  EXPECT_FALSE(cached(server.url()));
}

// No fetch outlives the cache, so none outlives the program.
TEST_F(CoverFetch, TheCacheGoingEndsItsFetches) {
  SilentServer server;
  auto cache = std::make_unique<CoverCache>(dir());
  cache->fetch(server.url(), [](const std::string&) { ADD_FAILURE() << "no cover was sent"; });
  ASSERT_TRUE(server.connected_within(5000ms));
  const auto start = std::chrono::steady_clock::now();
  cache.reset();
  // Destroying the cache must end a fetch that would otherwise wait forever, and do so within
  // three seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  // The fetch's connection was closed before the cache was gone.
  EXPECT_TRUE(server.closed_within(500ms));
}

}  // namespace
}  // namespace orvantide
