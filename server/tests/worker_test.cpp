// Conversions in worker processes: a document that is hostile, or only too big, ends its own
// item in Error naming the limit, while the service and the other items go on; a restart does
// not take it up again; a service killed mid-conversion resumes with its database whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <orvantide/convert.hpp>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "common.hpp"
#include "crypto.hpp"
#include "documents.hpp"
#include "files.hpp"
#include "helpers.hpp"

namespace fs = std::filesystem;
using namespace orvantide::server;
using namespace orvantide::server::testing;
using Clock = std::chrono::steady_clock;

namespace {

// Cycles through the four sentences, adding a blank line after every fifth so the text has
// paragraphs. Words are counted as spaces plus one per sentence, and the loop stops once the count
// reaches the target, so it can overshoot by up to one sentence.
std::string prose(int words) {
  static const char* kSentences[] = {
      "Tide pools hold small worlds that the sea leaves behind twice a day.",
      "Barnacles close their shells and wait for the water to return.",
      "A careful visitor turns each stone back the way it was found.",
      "The wind dries the rocks quickly on a bright afternoon."};
  std::string s;
  int n = 0;
  for (int i = 0; n < words; ++i) {
    std::string sentence = kSentences[i % 4];
    s += sentence + (i % 5 == 4 ? "\n\n" : " ");
    n += static_cast<int>(std::count(sentence.begin(), sentence.end(), ' ')) + 1;
  }
  return s;
}

std::string chapters_markdown(int chapters, int words_each) {
  // A title, then one "## Part N" heading per chapter, each followed by prose(words_each).
  std::string s = "# A Long Walk on the Shore\n\n";
  for (int i = 1; i <= chapters; ++i)
    s += "## Part " + std::to_string(i) + "\n\n" + prose(words_each) + "\n\n";
  return s;
}

// Reads VmRSS in KiB from /proc/<pid>/status. It gives 0 when the line or the file is missing, as
// for a process that has exited.
long rss_kib(pid_t pid = getpid()) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// Children of `parent` named as conversion workers name themselves.
std::vector<pid_t> workers_of(pid_t parent) {
  // Scans the numeric entries of /proc for the process name and parent pid. A process that exits
  // during the scan yields an empty read, keeps a parent of -1 and is skipped.
  std::vector<pid_t> out;
  for (auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::ifstream in(e.path() / "status");
    std::string line, comm;
    long ppid = -1;
    while (std::getline(in, line)) {
      if (line.rfind("Name:", 0) == 0) comm = line.substr(line.find_first_not_of(" \t", 5));
      if (line.rfind("PPid:", 0) == 0) ppid = std::stol(line.substr(5));
    }
    if (ppid == parent && comm == "orvantide-conv") out.push_back(std::stoi(name));
  }
  return out;
}

// The soft value of one line of /proc/PID/limits.
std::string limit_of(pid_t pid, const std::string& name) {
  // The first token after the limit's name is its soft value, either a number or "unlimited". An
  // unknown name gives "".
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(name, 0) == 0) {
      std::istringstream rest(line.substr(name.size()));
      std::string soft;
      rest >> soft;
      return soft;
    }
  return "";
}

// kill(pid, 0) also succeeds on a zombie, and a zombie has no VmRSS line, so requiring a positive
// RSS counts it as gone.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0 && rss_kib(pid) > 0; }

template <class F>
bool eventually(F&& condition, int seconds) {
  auto until = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

// One value from the database, read beside a running service.
std::string db_text(const fs::path& data, const std::string& sql) {
  // Opens the database read-only beside the running service and waits up to 2 s on locks. It gives
  // "" when opening or preparing fails, when there is no row, or when the value is NULL.
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2((data / "orvantide.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
      SQLITE_OK) {
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
      out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

std::string item_field(const fs::path& data, const std::string& id, const std::string& column) {
  return db_text(data, "SELECT " + column + " FROM items WHERE id = '" + id + "'");
}

// Complete and Error are the two final states.
bool settled(const std::string& status) { return status == "complete" || status == "Error"; }

// Small enough that hostile documents fail fast, large enough for the ordinary ones. Workers
// keep the tests' own priority here, so a busy machine cannot starve them past these budgets;
// the priority itself is checked on its own.
ConversionLimits test_limits() {
  // The parts cap of 16u << 20 bytes is the 16 MB the zip bomb's cause names. The total unpacked
  // cap is 32 MB.
  ConversionLimits l;
  l.memory_mb = 512;
  l.wall_seconds = 30;
  l.nice = 0;
  l.extract.max_part_bytes = 16u << 20;
  l.extract.max_unpacked_bytes = 32u << 20;
  return l;
}

}  // namespace

TEST(Workers, HostileDocumentsEndInErrorAndTheServiceGoesOn) {
  // Two workers let two conversions run at once.
  TestServer srv([](ServiceConfig& c) {
    c.workers = 2;
    c.conversion_limits = test_limits();
  });
  Account a = srv.signup("hostile@example.com");

  struct Case {
    const char* name;
    std::string file;
    std::string bytes;
    const char* outcome;  // part of the cause, or "complete"
  };
  // This is a valid short document, and its first half becomes the truncated case.
  auto report = testdocs::as_string(
      testdocs::docx(testdocs::docx_body(testdocs::docx_para("A short report."))));
  // Each outcome is a fragment of the expected error cause, or "complete". Even the 10^3 entity
  // bomb must fail. The epub lists one chapter 3000 times and must complete.
  std::vector<Case> cases = {
      {"entity bomb, 10^3", "laughs3.docx", testdocs::as_string(testdocs::entity_bomb_docx(3)),
       "XML entities"},
      {"entity bomb, 10^6", "laughs6.docx", testdocs::as_string(testdocs::entity_bomb_docx(6)),
       "XML entities"},
      {"entity bomb, 10^9", "laughs9.docx", testdocs::as_string(testdocs::entity_bomb_docx(9)),
       "XML entities"},
      // 100 MB of XML in a zip of about 100 KB, far under the upload limit.
      {"zip bomb", "bomb.docx",
       testdocs::as_string(testdocs::docx(testdocs::docx_body(
           testdocs::docx_para("Small text.") + "<!--" + std::string(100u << 20, ' ') + "-->"))),
       "part of the document unpacks to more than 16 MB"},
      {"deep outline", "deep.pdf", testdocs::as_string(testdocs::deep_outline_pdf(100000)),
       "outline levels nest more than 200 levels deep"},
      {"deep page", "deep.html", testdocs::deep_html(20000), "nest more than 200 levels deep"},
      {"truncated", "cut.docx", report.substr(0, report.size() / 2), "zip archive"},
      {"one enormous word", "word.txt", std::string(300000, 'x'),
       "more than 100 characters without a space"},
      {"one chapter listed 3000 times", "echo.epub",
       testdocs::as_string(testdocs::repeating_epub(3000, "Once is enough for this chapter.")),
       "complete"},
      {"an ordinary note beside them", "note.txt", prose(40), "complete"},
  };
  // Each upload's bytes are freed right away, because this process hosts the service, and the
  // memory check below measures this process.
  std::vector<std::string> ids;
  for (auto& c : cases) {
    std::string location = upload_bytes(srv, a, c.file, c.bytes);
    c.bytes.clear();
    c.bytes.shrink_to_fit();
    auto r = srv.post("/audio/convert-url", {{"url", location}}, a.token);
    ASSERT_EQ(r.status, 200) << c.name << ": " << r.raw;
    ids.push_back(r.body["audioConversion"]["id"]);
  }

  // All of them settle within one worker's time budget (two run at once), and the service's
  // own memory stays where it was: the documents are read in the workers.
  const fs::path data = srv.config().data_dir;
  // The peak is sampled on every poll against the baseline taken once all uploads are done.
  long base_rss = rss_kib(), peak_rss = base_rss;
  auto started = Clock::now();
  bool all = eventually(
      [&] {
        peak_rss = std::max(peak_rss, rss_kib());
        // The service must keep answering while the workers are busy.
        EXPECT_EQ(srv.get("/health").status, 200);
        for (auto& id : ids)
          if (!settled(item_field(data, id, "status"))) return false;
        return true;
      },
      test_limits().wall_seconds * 2);
  double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  ASSERT_TRUE(all) << "not settled after " << seconds << " s";
  // A growth of 64 * 1024 KiB is 64 MB.
  EXPECT_LT(peak_rss - base_rss, 64 * 1024)
      << "service grew by " << (peak_rss - base_rss) / 1024 << " MB";

  std::vector<std::string> attempts;
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string status = item_field(data, ids[i], "status");
    std::string cause = item_field(data, ids[i], "error_cause");
    if (std::string(cases[i].outcome) == "complete")
      EXPECT_EQ(status, "complete") << cases[i].name << ": " << cause;
    else
      EXPECT_TRUE(status == "Error" && cause.find(cases[i].outcome) != std::string::npos)
          << cases[i].name << ": " << status << ", " << cause;
    // Attempts are kept so they can be compared after the restart.
    attempts.push_back(item_field(data, ids[i], "attempts"));
  }
  // Read once, not 3000 times.
  EXPECT_EQ(
      srv.get("/audio/" + ids[8], a.token).body["data"]["audioConversion"]["conversionWordCount"],
      6);

  // A restart takes none of them up again.
  srv.restart();
  // After the restart, no settled item is queued again and none has its attempt count raised.
  auto unfinished = srv.store().unfinished_items();
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(std::count(unfinished.begin(), unfinished.end(), ids[i]), 0) << cases[i].name;
    EXPECT_EQ(item_field(data, ids[i], "attempts"), attempts[i]) << cases[i].name;
  }
  // A new upload after the restart still converts.
  std::string after = srv.post("/audio/convert-url",
                               {{"url", upload_bytes(srv, a, "later.txt", prose(30))}}, a.token)
                          .body["audioConversion"]["id"];
  EXPECT_EQ(wait_for(srv, a, after, 60), "complete");
}

// Each case lowers one limit and gets its own service. The expected cause must name the limit with
// its value.
TEST(Workers, AWorkerPastALimitEndsItsItemWithACauseNamingIt) {
  struct Case {
    const char* name;
    std::function<void(ConversionLimits&)> tweak;
    std::string text;
    const char* cause;
  };
  // A page of 400,000 tiny paragraphs: a few megabytes that parse into a large tree.
  std::string crowded = "<html><body>";
  // 400,000 paragraphs of ten bytes each make about 4 MB of HTML.
  for (int i = 0; i < 400000; ++i) crowded += "<p>a b</p>";
  crowded += "</body></html>";
  std::vector<Case> cases = {
      {"wall clock", [](ConversionLimits& l) { l.wall_seconds = 1; }, prose(4000),
       "took longer than 1 second, the most one document may take"},
      {"processor time", [](ConversionLimits& l) { l.cpu_seconds = 1; }, prose(4000),
       "more than 1 second of processor time"},
      {"narration", [](ConversionLimits& l) { l.audio_minutes = 1; }, prose(600),
       "narration would last longer than 1 minute"},
      {"file size", [](ConversionLimits& l) { l.file_mb = 1; }, prose(900),
       "wrote a file larger than 1 MB"},
      {"memory",
       [](ConversionLimits& l) {
         // A word count of 400,000 × 2 = 800,000 stays below the raised word cap, so memory is the
         // limit that trips.
         l.memory_mb = 300;
         l.extract.max_words = 10000000;
       },
       crowded, "needs more memory than a conversion may use (300 MB)"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer srv([&](ServiceConfig& cfg) {
      cfg.conversion_limits = test_limits();
      c.tweak(cfg.conversion_limits);
    });
    Account a = srv.signup("limit@example.com");
    // HTML content is named .html so it is read as a page.
    std::string name = c.text.starts_with("<html>") ? "big.html" : "big.txt";
    std::string big =
        srv.post("/audio/convert-url", {{"url", upload_bytes(srv, a, name, c.text)}}, a.token)
            .body["audioConversion"]["id"];
    ASSERT_EQ(wait_for(srv, a, big, 60), "Error");
    std::string cause = srv.scalar("SELECT error_cause FROM items WHERE id = ?", big).value_or("");
    EXPECT_NE(cause.find(c.cause), std::string::npos) << cause;
    // The worker is gone once its item has failed.
    EXPECT_TRUE(workers_of(getpid()).empty());
  }
}

TEST(Workers, RunAtTheLowestPriorityUnderTheirLimitsAndEndWithAStopOrTheirItem) {
  TestServer srv([](ServiceConfig& c) {
    c.conversion_limits = test_limits();
    // The nice value is taken from ConversionLimits' own default, and the worker is expected to
    // run at 19.
    c.conversion_limits.nice = ConversionLimits{}.nice;
  });
  Account a = srv.signup("nice@example.com");
  std::string id = srv.post("/audio/convert-url",
                            {{"url", upload_bytes(srv, a, "long.txt", prose(6000))}}, a.token)
                       .body["audioConversion"]["id"];
  std::vector<pid_t> found;
  // A 6000-word text keeps the worker alive long enough to inspect it.
  ASSERT_TRUE(eventually([&] { return !(found = workers_of(getpid())).empty(); }, 30));
  pid_t worker = found[0];
  std::ifstream stat("/proc/" + std::to_string(worker) + "/stat");
  std::string s((std::istreambuf_iterator<char>(stat)), {});
  // The command name in the stat file is in parentheses and may contain spaces, so fields are
  // split after the last ")" plus one space. That makes the state index 0, so index 16 is field
  // 19, the nice value.
  std::istringstream fields(s.substr(s.rfind(')') + 2));
  std::vector<std::string> f((std::istream_iterator<std::string>(fields)), {});
  EXPECT_EQ(f.at(16), "19");  // nice
  // The address space cap is memory_mb of 512 in bytes. The file size cap is 1024 MiB, since
  // test_limits leaves file_mb unchanged.
  EXPECT_EQ(limit_of(worker, "Max address space"), std::to_string(512ull << 20));
  EXPECT_EQ(limit_of(worker, "Max cpu time"), "60");  // twice the wall-clock budget
  EXPECT_EQ(limit_of(worker, "Max file size"), std::to_string(1024ull << 20));

  // A stop ends the worker at once; the next start takes the item up in a new one.
  srv.restart();
  // The old worker is gone after the restart, and a new worker with a new pid takes the item up,
  // so its attempts reach 2.
  EXPECT_FALSE(alive(worker));
  ASSERT_TRUE(eventually([&] { return !(found = workers_of(getpid())).empty(); }, 30));
  EXPECT_NE(found[0], worker);
  EXPECT_EQ(srv.scalar("SELECT attempts FROM items WHERE id = ?", id), "2");

  // Deleting the item stops its worker.
  worker = found[0];
  EXPECT_EQ(srv.post("/audio/deleteAudioItem", {{"audioConversionId", id}}, a.token).status, 200);
  // Deleting the item ends its worker within 10 s.
  EXPECT_TRUE(eventually([&] { return !alive(worker); }, 10));
}

// The service itself, killed with SIGKILL while converting, then started again.
class KilledService : public ::testing::Test {
 protected:
  // Each test gets a fresh data directory. TearDown stops any service still running with SIGTERM
  // and removes the directory, ignoring errors.
  void SetUp() override { data_ = temp_dir("kill"); }
  void TearDown() override {
    stop(SIGTERM);
    std::error_code ec;
    fs::remove_all(data_, ec);
  }

  void start() {
    // Forks the real server binary on port 0 with one worker and its stdout piped back. The parent
    // reads until the output holds "listening" and a newline. On EOF the assertion returns from
    // start() early.
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      execl(ORVANTIDE_SERVER_EXE, ORVANTIDE_SERVER_EXE, "--port", "0", "--data", data_.c_str(),
            "--workers", "1", nullptr);
      // _exit skips the child's copy of this process's exit handlers if exec fails.
      _exit(127);
    }
    // Closing the parent's write end lets read() see EOF if the child dies before it prints.
    close(out[1]);
    std::string text;
    char buf[256];
    while (text.find("listening") == std::string::npos || text.find('\n') == std::string::npos) {
      ssize_t n = read(out[0], buf, sizeof buf);
      ASSERT_GT(n, 0) << "the service did not start";
      text.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
  }

  void stop(int sig) {
    // Does nothing when no service is running. Otherwise it signals, reaps the child and clears
    // the pid, so that TearDown after a kill does nothing.
    if (pid_ <= 0) return;
    ::kill(pid_, sig);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  // A queued conversion of an upload, made while the service is down.
  std::string queue_document(const std::string& name, const std::string& text) {
    // Opens the store directly while the service is down. An existing account is reused, so
    // several queued documents share one user.
    Store s(data_, MediaUrls("", ""));
    auto user = s.find_user_by_email("kill@example.com");
    if (!user) user = s.create_user("kill@example.com", "correct horse 1");
    std::string key = "uploads/" + user->id + "/" + new_id() + "/" + name;
    fs::create_directories(s.storage_path(key).parent_path());
    // The file is written before the upload row and the conversion are recorded.
    write_file_atomic(s.storage_path(key), text);
    s.record_upload(key, user->id, name, "text/markdown", static_cast<int64_t>(text.size()));
    return s.create_conversion(user->id, "http://x/storage/" + key, key, name,
                               std::string("walk"))["id"];
  }

  // Gives "ok" for an intact database.
  std::string integrity() { return db_text(data_, "PRAGMA integrity_check"); }

  fs::path data_;
  pid_t pid_ = -1;
};

TEST_F(KilledService, ResumesFromItsCheckpointsAndGivesUpAfterItsAttempts) {
  // Fast hashing keeps create_user quick.
  set_fast_password_hashing(true);
  // 16 chapters of about 120 words each.
  std::string id = queue_document("walk.md", chapters_markdown(16, 120));
  start();
  fs::path dir = data_ / "files" / "items" / id;
  // Killed once some chapters are kept, before all are.
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "ch-ch2.mp3"); }, 60));
  // The workers are listed before the kill, since afterwards they no longer have this parent.
  std::vector<pid_t> workers = workers_of(pid_);
  auto kept = fs::last_write_time(dir / "ch-ch1.mp3");  // its .json was written before ch2 began
  stop(SIGKILL);
  // SIGKILL allows no cleanup, so the item is left unfinished and the workers must end on their
  // own.
  EXPECT_NE(item_field(data_, id, "status"), "complete");
  for (pid_t w : workers)
    EXPECT_TRUE(eventually([&] { return !alive(w); }, 10))
        << "worker " << w << " outlived the service";
  EXPECT_EQ(integrity(), "ok");

  start();
  // The second start resumes the item to completion as attempt 2, leaves the first chapter's audio
  // untouched and ends with 16 chapter rows.
  ASSERT_TRUE(eventually([&] { return settled(item_field(data_, id, "status")); }, 90));
  EXPECT_EQ(item_field(data_, id, "status"), "complete") << item_field(data_, id, "error_cause");
  EXPECT_EQ(item_field(data_, id, "attempts"), "2");
  EXPECT_EQ(fs::last_write_time(dir / "ch-ch1.mp3"), kept);  // resumed, not narrated again
  EXPECT_EQ(db_text(data_, "SELECT COUNT(*) FROM chapters WHERE item_id = '" + id + "'"), "16");
  stop(SIGTERM);

  // A document whose conversion keeps taking the service down is given up, not retried for ever.
  std::string again = queue_document("again.md", chapters_markdown(16, 120));
  // Each of three starts is killed as soon as a worker appears, and the database must stay intact
  // every time.
  for (int round = 1; round <= 3; ++round) {
    start();
    ASSERT_TRUE(eventually([&] { return !workers_of(pid_).empty(); }, 30)) << "round " << round;
    stop(SIGKILL);
    EXPECT_EQ(integrity(), "ok") << "round " << round;
  }
  // The fourth start ends the item in Error without starting a worker for it.
  start();
  ASSERT_TRUE(eventually([&] { return settled(item_field(data_, again, "status")); }, 30));
  EXPECT_EQ(item_field(data_, again, "status"), "Error");
  EXPECT_EQ(item_field(data_, again, "error_cause"),
            "The conversion was interrupted too many times.");
  EXPECT_TRUE(workers_of(pid_).empty());
  EXPECT_EQ(integrity(), "ok");
}
