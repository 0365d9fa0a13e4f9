// orvantide-bench-server: starts orvantide-server (from the same folder) on a
// free loopback port with a scratch data directory, then
//   1. converts a 20-page text PDF through upload, convert-url and the queue,
//   2. fills a library with small converted documents,
//   3. runs 100 pollers against GET /audio/ and GET /audio/getProcessingQueue,
//      first paced like clients that poll often, then flat out,
//   4. runs 200 such pollers (paced) while two long conversions run,
// and prints latencies, errors, where the service's processor time went and
// its resident memory.
#include <httplib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <orvantide/convert.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// Defaults for every phase. main overrides them from "--name value" pairs given on the command
// line.
struct Options {
  int pollers = 100;
  double paced_seconds = 10;
  double flat_seconds = 5;
  int think_ms = 200;
  int library_items = 12;
  int pdf_pages = 20;
  int busy_pollers = 200;
  double busy_seconds = 10;
  int busy_pages = 120;
};

// This is global so that die can stop the service from any phase. It stays -1 until start_server
// forks.
pid_t server_pid = -1;

// Every fatal failure goes through here. It sends SIGTERM to the service if one was started, then
// exits with status 1.
void die(const std::string& msg) {
  std::cerr << "bench: " << msg << "\n";
  if (server_pid > 0) kill(server_pid, SIGTERM);
  std::exit(1);
}

// Returns the number after `field` in /proc/<pid>/status; for example, "VmRSS:   10432 kB" gives
// 10432. stol skips the spaces and stops at " kB". Returns -1 when no line starts with the field
// or the file cannot be read.
long rss_kib(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field) + 1));
  return -1;
}

// Name and processor seconds from a /proc stat file.
std::pair<std::string, double> stat_seconds(const fs::path& file) {
  // The times in a stat file are counted in clock ticks. sysconf gives the ticks per second, and
  // it is read only once.
  static const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  std::ifstream in(file);
  std::string stat;
  std::getline(in, stat);
  // The name is taken between the first "(" and the last ")" because a thread name may itself
  // contain spaces or parentheses.
  auto open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return {"", 0};
  std::string name = stat.substr(open + 1, close - open - 1);
  // The text after ") " begins with field 3. Counting from 3, fields 14 and 15 are the user and
  // system times.
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; rest >> field; ++i) {
    if (i == 14) utime = std::stod(field);
    if (i == 15) {
      stime = std::stod(field);
      break;
    }
  }
  // For example, 250 user ticks plus 50 system ticks at 100 ticks per second gives 3.0 s.
  return {name, (utime + stime) / tick};
}

// Processor seconds per thread name (threads inherit their creator's name).
std::map<std::string, double> cpu_by_thread(pid_t pid) {
  // Threads with the same name are summed into one entry.
  std::map<std::string, double> out;
  std::error_code ec;
  // This uses the error_code form, so a process that is gone yields an empty map instead of
  // throwing.
  for (auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    auto [name, secs] = stat_seconds(e.path() / "stat");
    if (!name.empty()) out[name] += secs;
  }
  return out;
}

// Processor seconds of each worker process the service has running now.
std::map<pid_t, double> cpu_of_children(pid_t pid) {
  // Keyed by pid so that before-and-after snapshots can be subtracted worker by worker.
  std::map<pid_t, double> out;
  std::error_code ec;
  for (auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    // Each task's "children" file lists the processes that thread started, so walking every task
    // finds children started from any thread.
    std::ifstream in(e.path() / "children");
    for (pid_t child; in >> child;)
      out[child] = stat_seconds("/proc/" + std::to_string(child) + "/stat").second;
  }
  return out;
}

// Forks and execs the service with port 0 and two workers. It returns the port the service reports
// on its standard output.
int start_server(const fs::path& exe, const fs::path& data) {
  int out[2];
  if (pipe(out) != 0) die("pipe");
  server_pid = fork();
  if (server_pid == 0) {
    // Only the child's standard output goes into the pipe. Its standard error stays where the
    // bench's own goes.
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execl(exe.c_str(), exe.c_str(), "--port", "0", "--data", data.c_str(), "--workers", "2",
          nullptr);
    // _exit ends the child without running the parent's exit handlers or flushing copied stdio
    // buffers when exec fails.
    _exit(127);
  }
  // Closing the parent's copy of the write end lets read return 0 once the child exits, instead of
  // blocking.
  close(out[1]);
  // The service prints "... listening on http://127.0.0.1:PORT ...".
  std::string text;
  char buf[256];
  // Keeps reading until the text holds both "port " and a ")", which the loop takes as the end of
  // the port number. If read returns 0 or an error first, the service exited before announcing
  // itself.
  while (text.find("port ") == std::string::npos || text.find(')') == std::string::npos) {
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) die("the service did not start");
    text.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  auto p = text.find("port ");
  // stoi stops at the first character that is not a digit, so "port 41234)" gives 41234.
  return std::stoi(text.substr(p + 5));
}

struct Api {
  int port;
  std::string token;
  // Opens a fresh connection for each call and sends the token as Authorization. No answer, or a
  // status of 400 or above, ends the run through die; otherwise the body is parsed as JSON.
  json call(const std::string& method, const std::string& path, const json* body = nullptr) {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(60, 0);
    httplib::Headers h = {{"Authorization", token}};
    httplib::Result r =
        method == "GET" ? c.Get(path.c_str(), h)
                        : c.Post(path.c_str(), h, body ? body->dump() : "{}", "application/json");
    if (!r || r->status >= 400)
      die(method + " " + path + " failed: " + (r ? r->body : "no answer"));
    return json::parse(r->body);
  }

  // Asks the service for an upload form, posts the file together with the form's returned fields,
  // and returns the Location header, which callers pass to convert as the file's URL.
  std::string upload(const std::string& name, const std::string& type, const std::string& bytes) {
    json b = {{"filename", name}};
    json form = call("POST", "/pdf/get-upload-url", &b);
    httplib::MultipartFormDataItems items;
    // Each returned form field is sent back unchanged as a plain part, ahead of the file part.
    for (auto& [k, v] : form["fields"].items()) items.push_back({k, v.get<std::string>(), "", ""});
    items.push_back({"file", bytes, name, type});
    httplib::Client c("127.0.0.1", port);
    auto r = c.Post("/storage/upload", items);
    if (!r || !r->has_header("Location")) die("upload refused");
    // The client library decodes header values; send the name encoded again.
    std::string loc = r->get_header_value("Location");
    std::string out;
    // Only spaces are encoded again, so "my file.pdf" becomes "my%20file.pdf" and every other
    // character passes through unchanged.
    for (char ch : loc) out += ch == ' ' ? std::string("%20") : std::string(1, ch);
    return out;
  }

  std::string convert(const std::string& url) {
    json b = {{"url", url}};
    // Returns the new conversion's id, which is what the queue entries and /audio/<id> are keyed
    // by.
    return call("POST", "/audio/convert-url", &b)["audioConversion"]["id"];
  }

  // Polls the queue every 50 ms until every id shows "complete". An "Error" status on any of them,
  // or running past limit_s, ends the whole run.
  void wait_complete(const std::vector<std::string>& ids, double limit_s) {
    auto until = Clock::now() + std::chrono::duration<double>(limit_s);
    while (Clock::now() < until) {
      json q = call("GET", "/audio/getProcessingQueue")["processingQueue"];
      size_t done = 0;
      for (auto& id : ids)
        for (auto& e : q)
          if (e["id"] == id) {
            if (e["status"] == "Error") die("conversion failed");
            if (e["status"] == "complete") ++done;
          }
      // An id that is missing from the queue is counted as not yet done.
      if (done == ids.size()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    die("conversions did not finish in time");
  }
};

// Sums estimated_audio_ms over a chapter list, recursing into each chapter's "children".
int64_t audio_ms(const json& chapters) {
  int64_t ms = 0;
  for (auto& c : chapters) ms += c["estimated_audio_ms"].get<int64_t>() + audio_ms(c["children"]);
  return ms;
}

// Latencies in milliseconds of the successful requests, plus a count of the failed ones.
struct PollResult {
  std::vector<double> ms;
  long errors = 0;
};

PollResult poll(int port, const std::string& token, int pollers, double seconds, int think_ms) {
  // Each thread has its own result, so no vector is shared while threads run. The results are
  // merged after the join.
  std::vector<PollResult> per(pollers);
  std::vector<std::thread> threads;
  // Threads spin on this flag until all of them exist, so that they start together.
  std::atomic<bool> go{false};
  // The extra 200 ms gives time for thread start-up and the initial random delay before the
  // window's end.
  auto end = Clock::now() + std::chrono::milliseconds(200) + std::chrono::duration<double>(seconds);
  for (int i = 0; i < pollers; ++i) {
    threads.emplace_back([&, i] {
      httplib::Client c("127.0.0.1", port);
      c.set_keep_alive(true);
      c.set_read_timeout(10, 0);
      httplib::Headers h = {{"Authorization", token}, {"Origin", "orvantide://localhost"}};
      std::mt19937 rng(static_cast<unsigned>(i));
      while (!go) std::this_thread::yield();
      // Start spread out, as real clients would be.
      if (think_ms) std::this_thread::sleep_for(std::chrono::milliseconds(rng() % think_ms));
      // Requests alternate: even turns fetch the list and odd turns fetch the queue.
      for (int n = 0; Clock::now() < end; ++n) {
        const char* path = n % 2 ? "/audio/getProcessingQueue" : "/audio/";
        auto t0 = Clock::now();
        auto r = c.Get(path, h);
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        // No answer, a status other than 200, or a body under 10 bytes counts as an error, and its
        // time is not recorded.
        if (!r || r->status != 200 || r->body.size() < 10)
          per[i].errors++;
        else
          per[i].ms.push_back(ms);
        // The pause is drawn from think_ms/2 up to, but not including, think_ms/2 + think_ms. For
        // example, with 200 the pause is 100 to 299 ms.
        if (think_ms)
          std::this_thread::sleep_for(std::chrono::milliseconds(think_ms / 2 + rng() % think_ms));
      }
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  PollResult all;
  for (auto& p : per) {
    all.ms.insert(all.ms.end(), p.ms.begin(), p.ms.end());
    all.errors += p.errors;
  }
  // The latencies are sorted so that pct can index percentiles directly.
  std::sort(all.ms.begin(), all.ms.end());
  return all;
}

double pct(const std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  // Takes the rank by flooring and clamps it to the last element. For example, 1000 samples at
  // 0.99 give index 990.
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// The request rate divides the successful requests by the nominal phase length, not by the
// measured wall time.
void report(const char* name, const PollResult& r, double seconds) {
  std::printf(
      "%-28s requests %7zu  errors %ld  %7.0f req/s  p50 %6.2f ms  p90 %6.2f ms  p99 %6.2f ms  max "
      "%7.2f ms\n",
      name, r.ms.size(), r.errors, static_cast<double>(r.ms.size()) / seconds, pct(r.ms, 0.5),
      pct(r.ms, 0.9), pct(r.ms, 0.99), r.ms.empty() ? 0 : r.ms.back());
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  // Arguments are read in pairs. A trailing option with no value is ignored, and every value is
  // parsed as a number.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    double v = std::stod(argv[i + 1]);
    if (a == "--pollers")
      o.pollers = static_cast<int>(v);
    else if (a == "--seconds")
      o.paced_seconds = v;
    else if (a == "--flat-seconds")
      o.flat_seconds = v;
    else if (a == "--think-ms")
      o.think_ms = static_cast<int>(v);
    else if (a == "--items")
      o.library_items = static_cast<int>(v);
    else if (a == "--pages")
      o.pdf_pages = static_cast<int>(v);
    else if (a == "--busy-pollers")
      o.busy_pollers = static_cast<int>(v);
    else if (a == "--busy-seconds")
      o.busy_seconds = v;
    else if (a == "--busy-pages")
      o.busy_pages = static_cast<int>(v);
    else
      die("unknown option " + a);
  }
  // Ignoring SIGPIPE makes a write to a connection the service has closed fail with an error
  // instead of killing the bench.
  signal(SIGPIPE, SIG_IGN);
  // The service binary is looked for in the same folder as this executable.
  fs::path exe = fs::canonical("/proc/self/exe").parent_path() / "orvantide-server";
  // The pid in the name keeps the scratch directories of runs happening at the same time apart.
  fs::path data = fs::temp_directory_path() / ("orvantide-bench-" + std::to_string(getpid()));
  fs::create_directories(data);

  int port = start_server(exe, data);
  // The token stays empty until registration succeeds just below.
  Api api{port, ""};
  {
    httplib::Client c("127.0.0.1", port);
    json b = {{"email", "bench@example.com"}, {"password", "bench password"}};
    auto r = c.Post("/user/register", b.dump(), "application/json");
    if (!r || r->status != 200) die("register failed");
    // The Authorization value from the register answer is sent as the Authorization header on
    // every later call.
    api.token = json::parse(r->body)["Authorization"];
  }
  std::printf("orvantide-server on 127.0.0.1:%d, pid %d, resident %ld KiB at start\n", port,
              server_pid, rss_kib(server_pid, "VmRSS:"));

  // 1. A 20-page text PDF, end to end through the service.
  auto paper = orvantide::convert::sample_document(o.pdf_pages, "Bench Paper");
  auto pdf = orvantide::convert::make_sample_pdf(paper);
  std::string loc =
      api.upload("bench-paper.pdf", "application/pdf", std::string(pdf.begin(), pdf.end()));
  auto t0 = Clock::now();
  // The clock starts at convert, so the upload is not counted in the conversion time.
  std::string id = api.convert(loc);
  api.wait_complete({id}, 300);
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  json item = api.call("GET", "/audio/" + id)["data"];
  // Audio length comes from the service's per-chapter estimates, summed from the root's children
  // down.
  double audio_s =
      static_cast<double>(audio_ms(item["audioConversion"]["chapters"]["children"])) / 1000.0;
  std::printf(
      "conversion of a %d-page PDF (%zu bytes, %d words): %.2f s for %.1f s of audio = %.1f s of "
      "audio per second (goal: <= 30 s)\n",
      o.pdf_pages, pdf.size(), item["audioConversion"]["conversionWordCount"].get<int>(), secs,
      audio_s, audio_s / secs);

  // 2. A library of small documents.
  std::vector<std::string> ids;
  // Every item is uploaded and queued back to back, and the wait happens once for all of them.
  for (int i = 0; i < o.library_items; ++i) {
    auto small = orvantide::convert::sample_document(1, "Library item " + std::to_string(i + 1));
    auto bytes = orvantide::convert::make_sample_pdf(small);
    ids.push_back(api.convert(api.upload("item-" + std::to_string(i) + ".pdf", "application/pdf",
                                         std::string(bytes.begin(), bytes.end()))));
  }
  api.wait_complete(ids, 600);
  size_t list_bytes = api.call("GET", "/audio/").dump().size();
  // The +1 counts the paper converted in step 1.
  std::printf("library: %zu items, list answer %zu bytes; resident %ld KiB\n", ids.size() + 1,
              list_bytes, rss_kib(server_pid, "VmRSS:"));

  // 3. Pollers.
  std::printf(
      "%d pollers on GET /audio/ and GET /audio/getProcessingQueue, keep-alive connections\n",
      o.pollers);
  auto paced = poll(port, api.token, o.pollers, o.paced_seconds, o.think_ms);
  char label[64];
  // The label shows the pause range. For example, think_ms 200 prints "100-300", although the
  // longest pause drawn is 299 ms.
  std::snprintf(label, sizeof label, "paced (%d-%d ms apart)", o.think_ms / 2,
                o.think_ms / 2 + o.think_ms);
  report(label, paced, o.paced_seconds);
  long rss_paced = rss_kib(server_pid, "VmRSS:");
  // A think_ms of 0 turns off both the initial random delay and the pauses between requests.
  auto flat = poll(port, api.token, o.pollers, o.flat_seconds, 0);
  report("flat out (no pause)", flat, o.flat_seconds);
  std::printf("server resident memory: %ld KiB after paced, %ld KiB now, peak %ld KiB\n", rss_paced,
              rss_kib(server_pid, "VmRSS:"), rss_kib(server_pid, "VmHWM:"));
  std::printf("goal: p99 <= 20 ms with no errors (paced): %s\n",
              paced.errors == 0 && pct(paced.ms, 0.99) <= 20 ? "met" : "NOT met");

  // 4. Many pollers while two long conversions take the processor.
  std::vector<std::string> busy;
  // These documents are larger (busy_pages) so that both conversions are still running while the
  // pollers work.
  for (int i = 0; i < 2; ++i) {
    auto doc =
        orvantide::convert::sample_document(o.busy_pages, "Busy paper " + std::to_string(i + 1));
    auto bytes = orvantide::convert::make_sample_pdf(doc);
    busy.push_back(api.convert(api.upload("busy-" + std::to_string(i) + ".pdf", "application/pdf",
                                          std::string(bytes.begin(), bytes.end()))));
  }
  // Counts the busy ids in the queue whose status satisfies `pred`. Each call makes one queue
  // request.
  auto count = [&](auto pred) {
    json q = api.call("GET", "/audio/getProcessingQueue")["processingQueue"];
    size_t n = 0;
    for (auto& e : q)
      for (auto& id : busy) n += e["id"] == id && pred(e["status"].get<std::string>());
    return n;
  };
  // Any status other than "complete" or "Error" counts as still running.
  auto running = [&] {
    return count([](const std::string& s) { return s != "complete" && s != "Error"; });
  };
  // Both are narrating once their documents have been read.
  for (auto until = Clock::now() + std::chrono::seconds(60); Clock::now() < until;) {
    // Waits up to 60 s for both conversions to reach "completedExtraction". If they have not,
    // polling starts anyway.
    if (count([](const std::string& s) { return s == "completedExtraction"; }) == busy.size())
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::printf("%d pollers (paced) while two %d-page conversions run\n", o.busy_pollers,
              o.busy_pages);
  // The bench's own processor time, user plus system, in seconds.
  auto self_cpu = [] {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  };
  // Snapshots are taken before and after the poll, so only processor time used during the window
  // is reported.
  auto cpu0 = cpu_by_thread(server_pid);
  auto workers0 = cpu_of_children(server_pid);
  double mine0 = self_cpu();
  auto wall0 = Clock::now();
  auto loaded = poll(port, api.token, o.busy_pollers, o.busy_seconds, o.think_ms);
  double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
  auto cpu1 = cpu_by_thread(server_pid);
  auto workers1 = cpu_of_children(server_pid);
  double mine = self_cpu() - mine0;
  std::string load;
  // The first field of /proc/loadavg is the one-minute load average.
  std::getline(std::ifstream("/proc/loadavg"), load);
  // Checked after the window, to show whether both conversions overlapped the whole poll.
  size_t still = running();
  std::snprintf(label, sizeof label, "paced, 2 conversions");
  report(label, loaded, o.busy_seconds);
  std::printf("conversions still running when the pollers stopped: %zu of 2%s\n", still,
              still == 2 ? "" : " (use more --busy-pages)");
  // hardware_concurrency may return 0, hence the floor of 1.
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::printf("processor time over %.1f s (%u cores give %.1f s): service threads", wall, cores,
              cores * wall);
  for (auto& [name, secs] : cpu1) {
    // A thread name that appeared after the first snapshot counts from zero. Differences under
    // 0.05 s are not printed.
    double d = secs - (cpu0.count(name) ? cpu0[name] : 0);
    if (d >= 0.05) std::printf("  %s %.1f s", name.c_str(), d);
  }
  double narrating = 0;
  // A worker that exited before the second snapshot is absent from workers1 and adds nothing.
  for (auto& [child, secs] : workers1)
    narrating += secs - (workers0.count(child) ? workers0[child] : 0);
  std::printf(";  conversion workers %.1f s;  the pollers %.1f s;  load average %s\n", narrating,
              mine, load.substr(0, load.find(' ')).c_str());
  std::printf("goal: p99 <= 50 ms, max <= 500 ms with no errors (%d pollers, 2 conversions): %s\n",
              o.busy_pollers,
              loaded.errors == 0 && pct(loaded.ms, 0.99) <= 50 && !loaded.ms.empty() &&
                      loaded.ms.back() <= 500
                  ? "met"
                  : "NOT met");

  // Waiting on the service after SIGTERM lets the printed status show how it exited.
  kill(server_pid, SIGTERM);
  int status = 0;
  waitpid(server_pid, &status, 0);
  std::error_code ec;
  // This uses the error_code form, so a failure to remove the directory does not throw.
  fs::remove_all(data, ec);
  std::printf("service stopped on SIGTERM with status %d\n",
              WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  return 0;
}
