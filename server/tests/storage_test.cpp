// Stored files against the world: one form posted at once from several
// places, a disk that fills up, a process killed while a file comes in.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <latch>
#include <mutex>
#include <regex>
#include <thread>

#include "common.hpp"
#include "crypto.hpp"
#include "files.hpp"
#include "helpers.hpp"

namespace fs = std::filesystem;
using namespace orvantide::server;
using namespace orvantide::server::testing;

namespace {

json upload_form(const TestServer& srv, const Account& a, const std::string& name = "paper.pdf") {
  auto r = srv.post("/pdf/get-upload-url", {{"filename", name}}, a.token);
  if (r.status != 200) throw std::runtime_error("no upload form: " + r.raw);
  return r.body["fields"];
}

std::string path_of(const TestServer& srv, const Reply& r) {
  return r.header("Location").substr(srv.base().size());
}

// Temporary files anywhere under a folder: what a crash or a failed write left.
std::vector<std::string> leftovers(const fs::path& dir) {
  std::vector<std::string> found;
  for (auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file() && is_temp_file_name(e.path().filename().string()))
      found.push_back(e.path().string());
  return found;
}

std::string integrity(Db& db) {
  auto q = db.query("PRAGMA integrity_check");
  return q.next() ? q.text(0) : "no answer";
}

template <typename F>
bool wait_until(F done, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace

TEST(Storage, OneFormPostedFourTimesAtOnceStoresOnlyTheAcknowledgedFile) {
  TestServer srv;
  Account a = srv.signup("race@example.com");
  for (int trial = 0; trial < 25; ++trial) {
    json form = upload_form(srv, a);
    std::string key = form["key"];
    std::string contents[4];
    for (int i = 0; i < 4; ++i)
      contents[i] = "%PDF-1.4 post " + std::to_string(i) + "\n" +
                    std::string(64 * 1024, static_cast<char>('a' + i));
    Reply replies[4];
    std::latch start(4);
    std::vector<std::thread> posts;
    for (int i = 0; i < 4; ++i)
      posts.emplace_back([&, i] {
        start.arrive_and_wait();
        replies[i] = post_upload_form(srv, form, contents[i]);
      });
    for (auto& t : posts) t.join();

    int winner = -1, created = 0;
    for (int i = 0; i < 4; ++i) {
      if (replies[i].status == 201) {
        ++created;
        winner = i;
      } else {
        EXPECT_EQ(replies[i].status, 403) << "trial " << trial << ": " << replies[i].raw;
        EXPECT_EQ(replies[i].header("Location"), "");
      }
    }
    ASSERT_EQ(created, 1) << "trial " << trial;
    auto back = srv.get(path_of(srv, replies[winner]), a.token);
    ASSERT_EQ(back.status, 200) << "trial " << trial << ": the acknowledged file is gone";
    ASSERT_EQ(back.raw, contents[winner])
        << "trial " << trial << ": another post's file was stored";
    EXPECT_EQ(srv.scalar("SELECT size FROM uploads WHERE key = ?", key),
              std::to_string(contents[winner].size()));
  }
  EXPECT_EQ(leftovers(srv.config().data_dir), std::vector<std::string>{});
}

namespace {

// A small tmpfs mounted for one test, so that filling it up fills only it.
class SmallDisk {
 public:
  explicit SmallDisk(size_t bytes) : dir_(temp_dir("disk")) {
    std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) == 0)
      mounted_ = true;
    else
      error_ = std::strerror(errno);
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  const fs::path& dir() const { return dir_; }

  // Writes filler until not one more byte fits.
  void fill() {
    fs::path p = dir_ / ("filler-" + std::to_string(fillers_++));
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    std::string chunk(64 * 1024, 'f');
    for (size_t size = chunk.size(); size > 0; size /= 2)
      while (::write(fd, chunk.data(), size) > 0) {
      }
    ::close(fd);
  }
  // Gives back the given number of bytes from the last filler.
  void free_bytes(off_t n) {
    fs::path p = dir_ / ("filler-" + std::to_string(fillers_ - 1));
    ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(fs::file_size(p)) - n), 0);
  }
  void free_all() {
    for (int i = 0; i < fillers_; ++i) fs::remove(dir_ / ("filler-" + std::to_string(i)));
    fillers_ = 0;
  }

 private:
  fs::path dir_;
  bool mounted_ = false;
  std::string error_;
  int fillers_ = 0;
};

}  // namespace

// A full disk is answered 507 with its reason, costs nothing acknowledged,
// crashes nothing (a conversion failing on it, a start on it), and is over
// as soon as space returns.
TEST(Storage, FullDiskIsAnswered507AndRecoveredFrom) {
  SmallDisk disk(16u << 20);
  if (!disk.mounted())
    GTEST_SKIP() << "cannot mount a tmpfs here (" << disk.error()
                 << "); the full-disk test needs root or CAP_SYS_ADMIN";
  {
    TestServer srv([&](ServiceConfig& c) { c.data_dir = disk.dir() / "data"; });
    Account a = srv.signup("full@example.com");

    // Acknowledged before the disk fills: an upload, an item, notes.
    json first_form = upload_form(srv, a);
    std::string first = "%PDF-1.4\n" + std::string(1u << 20, 'x');  // not a readable PDF
    auto first_reply = post_upload_form(srv, first_form, first);
    ASSERT_EQ(first_reply.status, 201) << first_reply.raw;
    std::string first_key = first_form["key"];
    std::string item = srv.add_item(a.id, "Kept");
    json big = json::array();
    for (int i = 0; i < 12; ++i)
      big.push_back({{"audio_conversion_id", item},
                     {"title", "big " + std::to_string(i)},
                     {"body", std::string(50000, 'n')}});
    ASSERT_EQ(srv.post("/notes/upsert-many", {{"notes", big}}, a.token).status, 200);
    auto small = srv.post(
        "/notes/upsert-many",
        {{"notes", {{{"audio_conversion_id", item}, {"title", "kept"}, {"body", "note"}}}}},
        a.token);
    ASSERT_EQ(small.status, 200);
    std::string note_id = small.body["data"][0]["id"];
    // Queued by hand, so it runs when the test says.
    std::string conversion =
        srv.store().create_conversion(a.id, srv.base() + "/storage/" + encode_path(first_key),
                                      first_key, "paper.pdf", std::string("Paper"))["id"];

    auto expect_full = [](const Reply& r, const std::string& what) {
      EXPECT_EQ(r.status, 507) << what << ": " << r.raw;
      EXPECT_EQ(r.body["error_reason"], kStorageFullReason) << what;
      EXPECT_EQ(r.body["error_type"], "insufficient_storage") << what;
    };
    auto expect_kept = [&](const char* when) {
      auto back = srv.get(path_of(srv, first_reply), a.token);
      EXPECT_EQ(back.status, 200) << when;
      EXPECT_TRUE(back.raw == first) << when;
      EXPECT_EQ(srv.get("/audio/" + item, a.token).status, 200) << when;
      auto notes = srv.get("/notes/?audio_conversion_id=" + item + "&limit=200", a.token);
      EXPECT_EQ(notes.body["data"]["notes"].size(), 13u) << when;
    };

    // 1. The database log has room to reuse but files have none: the file write fails.
    srv.store().db().exec("PRAGMA wal_checkpoint(RESTART)");
    disk.fill();
    json retry_form = upload_form(srv, a);
    expect_full(post_upload_form(srv, retry_form, std::string(20000, 'r')),
                "upload, no room for the file");
    EXPECT_EQ(leftovers(disk.dir() / "data"), std::vector<std::string>{});

    // 2. Nothing can be written at all, the database included.
    disk.free_all();
    srv.store().db().exec("PRAGMA wal_checkpoint(TRUNCATE)");
    disk.fill();
    expect_full(post_upload_form(srv, upload_form(srv, a), "tiny"),
                "upload, no room for its record");
    struct Write {
      const char* method;
      std::string path;
      json body;
    } writes[] = {
        {"POST",
         "/notes/upsert-many",
         {{"notes", {{{"audio_conversion_id", item}, {"title", "t"}, {"body", "b"}}}}}},
        {"PATCH", "/user/profile", {{"updates", {{"first_name", "Full"}}}}},
        {"POST",
         "/audio/convert-url",
         {{"url", srv.base() + "/storage/" + encode_path(first_key)}}},
        {"POST", "/user/login", {{"email", a.email}, {"password", a.password}}},
    };
    for (auto& w : writes)
      expect_full(srv.request(w.method, w.path, a.token, w.body.dump()),
                  std::string(w.method) + " " + w.path);
    expect_kept("while the disk is full");

    // 3. A conversion whose source no longer fits ends in Error with the storage cause, and
    // no cut-off copy holds on to the room the database needs to record that.
    disk.free_bytes(256 * 1024);
    srv.service().jobs().convert_now(conversion);
    EXPECT_EQ(srv.get("/health").status, 200);
    EXPECT_EQ(srv.scalar("SELECT status FROM items WHERE id = ?", conversion), "Error");
    EXPECT_EQ(srv.scalar("SELECT error_cause FROM items WHERE id = ?", conversion),
              kStorageFullReason);
    EXPECT_FALSE(fs::exists(srv.store().item_dir(conversion) / "source.bin"));

    // 4. A start on the full disk, filled again after the stop freed what it could.
    srv.restart([&](ServiceConfig&) { disk.fill(); });
    expect_kept("after a start on the full disk");

    // 5. Space returns: writes work at once, the refused form included.
    disk.free_all();
    auto retried = post_upload_form(srv, retry_form, "retried");
    ASSERT_EQ(retried.status, 201) << retried.raw;
    EXPECT_EQ(srv.get(path_of(srv, retried), a.token).raw, "retried");
    EXPECT_EQ(srv.request("PATCH", "/user/profile", a.token,
                          json{{"updates", {{"first_name", "Back"}}}}.dump())
                  .status,
              200);

    srv.restart();
    expect_kept("after space returned");
    EXPECT_EQ(srv.scalar("SELECT title FROM notes WHERE id = ?", note_id), "kept");
    EXPECT_EQ(srv.scalar("SELECT COUNT(*) FROM uploads WHERE size < 0"), "0");
    EXPECT_EQ(integrity(srv.store().db()), "ok");
  }
  EXPECT_EQ(leftovers(disk.dir() / "data"), std::vector<std::string>{});
}

namespace {

// Plain text of about `words` words, read as a single piece of audio.
std::string plain_text(int words) {
  static const char* kSentences[] = {
      "The harbour wakes before the town does, with gulls and engines and rope.",
      "Fishing boats come in low in the water and leave again much lighter.",
      "By noon the quay is quiet and the nets are drying in long grey rows."};
  std::string s;
  for (int i = 0, n = 0; n < words; ++i, n += 13) s += std::string(kSentences[i % 3]) + " ";
  return s;
}

std::string storage_key(const TestServer& srv, const std::string& location) {
  return *decode_percent(location.substr(srv.base().size() + std::string("/storage/").size()));
}

}  // namespace

// A conversion on a full disk ends where the user sees it: refused at once when the disk is
// full as it is asked for, in Error with the storage cause when the disk fills under it, and
// when even that cannot be written, it is taken up again as soon as space returns.
TEST(Storage, ConversionOnAFullDiskEndsAndIsTakenUpWhenSpaceReturns) {
  SmallDisk disk(16u << 20);
  if (!disk.mounted())
    GTEST_SKIP() << "cannot mount a tmpfs here (" << disk.error()
                 << "); the full-disk test needs root or CAP_SYS_ADMIN";
  TestServer srv([&](ServiceConfig& c) { c.data_dir = disk.dir() / "data"; });
  Account a = srv.signup("convert-full@example.com");
  // Fills the disk, the database's log included, then gives back `room` bytes.
  auto fill_leaving = [&](off_t room) {
    srv.store().db().exec("PRAGMA wal_checkpoint(TRUNCATE)");
    disk.fill();
    if (room > 0) disk.free_bytes(room);
  };
  // An upload and its item, made while there is room; the job is started by hand.
  auto queued_conversion = [&](const std::string& name, const std::string& text) {
    std::string location = upload_bytes(srv, a, name, text);
    return srv.store()
        .create_conversion(a.id, location, storage_key(srv, location), name,
                           std::string(name))["id"]
        .get<std::string>();
  };

  // 1. Asked for with the disk full (the database still has room for the item): 507 at
  // once and nothing queued; asked again once space returns, it converts.
  std::string note = upload_bytes(srv, a, "note.txt", plain_text(30));
  fill_leaving(64 * 1024);
  auto refused = srv.post("/audio/convert-url", {{"url", note}}, a.token);
  EXPECT_EQ(refused.status, 507) << refused.raw;
  EXPECT_EQ(refused.body["error_reason"], kStorageFullReason);
  EXPECT_EQ(srv.get("/audio/getProcessingQueue", a.token).body["processingQueue"], json::array());
  disk.free_all();
  auto accepted = srv.post("/audio/convert-url", {{"url", note}}, a.token);
  ASSERT_EQ(accepted.status, 200) << accepted.raw;
  EXPECT_EQ(wait_for(srv, a, accepted.body["audioConversion"]["id"], 60), "complete");

  // 2. The source fits but its audio does not: the worker's failure names the full disk.
  std::string audio = queued_conversion("long.txt", plain_text(200));
  fill_leaving(256 * 1024);
  srv.service().jobs().enqueue(audio);
  EXPECT_EQ(wait_for(srv, a, audio, 60), "Error");
  EXPECT_EQ(srv.scalar("SELECT error_cause FROM items WHERE id = ?", audio), kStorageFullReason);
  EXPECT_EQ(leftovers(disk.dir() / "data"), std::vector<std::string>{});

  // 3. Nothing can be written, not even the attempt: the item waits unfinished while the
  // service serves on, and is converted once space returns, with no restart.
  disk.free_all();
  std::string waiting = queued_conversion("short.txt", plain_text(30));
  fill_leaving(0);
  srv.service().jobs().convert_now(waiting);
  EXPECT_EQ(srv.scalar("SELECT status FROM items WHERE id = ?", waiting), "initializing");
  EXPECT_EQ(srv.get("/health").status, 200);
  disk.free_all();
  EXPECT_EQ(wait_for(srv, a, waiting, 60), "complete");
  EXPECT_EQ(srv.scalar("SELECT attempts FROM items WHERE id = ?", waiting), "1");
}

namespace {

// The real program in a child process, so it can be killed outright.
class ServerProcess {
 public:
  explicit ServerProcess(const fs::path& data) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    std::string log = (data.parent_path() / (data.filename().string() + ".log")).string();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (err >= 0) ::dup2(err, 2);
      ::close(out[0]);
      ::execl(ORVANTIDE_SERVER_EXE, ORVANTIDE_SERVER_EXE, "--data", data.c_str(), "--port", "0",
              "--workers", "1", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    // The first line names the port: "… listening on http://127.0.0.1:PORT (…".
    std::string text;
    static const std::regex port_re(R"(listening on http://127\.0\.0\.1:(\d+))");
    std::smatch m;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::regex_search(text, m, port_re) && std::chrono::steady_clock::now() < deadline) {
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char buf[512];
      ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    if (!std::regex_search(text, m, port_re)) {
      kill9();
      throw std::runtime_error("the service did not start: " + text);
    }
    port_ = std::stoi(m[1]);
  }
  ~ServerProcess() { kill9(); }

  int port() const { return port_; }
  void kill9() { end(SIGKILL); }
  void stop() { end(SIGTERM); }

 private:
  void end(int sig) {
    if (pid_ <= 0) return;
    ::kill(pid_, sig);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace

// Killed while a large file comes in and while other writes are being
// acknowledged: the next start leaves no part file behind, and every write
// that was answered is there.
TEST(Storage, KilledMidUploadLeavesNoPartFileAndLosesNothingAcknowledged) {
  fs::path data = temp_dir("kill") / "data";
  fs::create_directories(data);
  std::string token, item;
  {
    set_fast_password_hashing(true);
    Store store(data, MediaUrls("", ""));
    User u = store.create_user("kill@example.com", "correct horse 1");
    token = store.open_session(u.id);
    item = store.create_conversion(u.id, "https://example.org/a.pdf", std::nullopt, "a.pdf",
                                   std::string("A"), std::nullopt, true)["id"];
    store.set_status(item, status::kComplete);
  }
  auto server = std::make_unique<ServerProcess>(data);
  int port = server->port();
  auto client = [&port] {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", port);
    c->set_connection_timeout(5, 0);
    c->set_read_timeout(5, 0);
    return c;
  };

  std::mutex m;
  std::vector<std::pair<std::string, std::string>> uploads;  // acknowledged: location path, content
  std::vector<std::string> notes;                            // acknowledged note ids
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    auto c = client();
    httplib::Headers auth = {{"Authorization", token}};
    for (int i = 0; !stop; ++i) {
      auto form =
          c->Post("/pdf/get-upload-url", auth,
                  json{{"filename", "f" + std::to_string(i) + ".txt"}}.dump(), "application/json");
      if (!form || form->status != 200) continue;
      std::string content = "acknowledged " + std::to_string(i) + " " + std::string(20000 + i, 'k');
      std::vector<std::pair<std::string, std::string>> parts;
      json fields = json::parse(form->body)["fields"];
      for (auto& [k, v] : fields.items()) parts.push_back({k, v});
      parts.push_back({"file", content});
      auto up =
          c->Post("/storage/upload", multipart(parts, "----writerBoundary", "f.txt", "text/plain"),
                  "multipart/form-data; boundary=----writerBoundary");
      if (up && up->status == 201) {
        std::lock_guard lock(m);
        uploads.push_back({up->get_header_value("Location")
                               .substr(up->get_header_value("Location").find("/storage/")),
                           content});
      }
      json note = {
          {"notes",
           {{{"audio_conversion_id", item}, {"title", "n" + std::to_string(i)}, {"body", "b"}}}}};
      auto saved = c->Post("/notes/upsert-many", auth, note.dump(), "application/json");
      if (saved && saved->status == 200) {
        std::lock_guard lock(m);
        notes.push_back(json::parse(saved->body)["data"][0]["id"]);
      }
    }
  });
  struct Join {
    std::atomic<bool>& stop;
    std::thread& thread;
    ~Join() {
      stop = true;
      if (thread.joinable()) thread.join();
    }
  } join_writer{stop, writer};
  ASSERT_TRUE(wait_until(
      [&] {
        std::lock_guard lock(m);
        return uploads.size() >= 5;
      },
      std::chrono::seconds(30)));

  // A 19 MB upload, two of which are sent before the kill.
  auto form = client()->Post("/pdf/get-upload-url", {{"Authorization", token}},
                             json{{"filename", "big.pdf"}}.dump(), "application/json");
  ASSERT_TRUE(form && form->status == 200);
  json fields = json::parse(form->body)["fields"];
  const std::string boundary = "----killBoundary";
  std::string head;
  for (auto& [k, v] : fields.items())
    head += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + k + "\"\r\n\r\n" +
            v.get<std::string>() + "\r\n";
  head += "--" + boundary +
          "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.pdf\"\r\n"
          "Content-Type: application/pdf\r\n\r\n";
  std::string tail = "\r\n--" + boundary + "--\r\n";
  size_t file_size = 19u << 20;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::string request =
      "POST /storage/upload HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=" +
      boundary + "\r\nContent-Length: " + std::to_string(head.size() + file_size + tail.size()) +
      "\r\n\r\n" + head + std::string(2u << 20, 'p');
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  fs::path storage = data / "files" / "storage";
  ASSERT_TRUE(wait_until(
      [&] {
        // Other posts' files come and go meanwhile, hence no throwing here.
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(storage, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
          if (it->path().filename().string().find(".part-") != std::string::npos &&
              it->file_size(ec) >= (1u << 20) && !ec)
            return true;
        return false;
      },
      std::chrono::seconds(30)))
      << "the part file never grew";

  server->kill9();
  stop = true;
  writer.join();
  ::close(fd);
  ASSERT_FALSE(leftovers(storage).empty()) << "the kill came after the upload ended";

  server = std::make_unique<ServerProcess>(data);
  port = server->port();
  EXPECT_EQ(leftovers(data), std::vector<std::string>{});
  std::string big_key = fields["key"];
  EXPECT_FALSE(fs::exists(storage / big_key));
  auto c = client();
  httplib::Headers auth = {{"Authorization", token}};
  EXPECT_EQ(c->Get(("/storage/" + encode_path(big_key)).c_str(), auth)->status, 404);
  for (auto& [path, content] : uploads) {
    auto back = c->Get(path.c_str(), auth);
    ASSERT_TRUE(back) << path;
    EXPECT_EQ(back->status, 200) << path;
    EXPECT_TRUE(back->body == content) << path;
  }
  server->stop();

  Db db(data / "orvantide.db");
  EXPECT_EQ(integrity(db), "ok");
  for (auto& id : notes) {
    auto q = db.query("SELECT 1 FROM notes WHERE id = ?", id);
    EXPECT_TRUE(q.next()) << "acknowledged note " << id << " is missing";
  }
  {
    auto q = db.query("SELECT COUNT(*) FROM uploads WHERE size < 0 OR key = ?", big_key);
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.integer(0), 0);
  }
  std::error_code ec;
  fs::remove_all(data.parent_path(), ec);
}
