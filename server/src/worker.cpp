/*
 * Runs one document conversion in a separate process and gives the service the means to start and
 * watch it. WorkerProcess forks and executes the program with kWorkerCommand, the item folder, the
 * voice and the limits as JSON. In the child, run_conversion_worker applies the limits in
 * restrain, and convert_in_worker extracts the source, narrates chapters in batches and writes
 * MP3s, per-chapter JSON, a cover and result.json into the folder. Progress and outcome travel as
 * one JSON object per line on descriptor 3, which the service reads with next_event before reaping
 * the child with wait. Chapter files already on disk are reused, so a rerun resumes where a
 * stopped one ended.
 */
#include "worker.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <orvantide/convert.hpp>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <new>
#include <vector>

#include "common.hpp"
#include "files.hpp"

namespace fs = std::filesystem;
namespace cv = orvantide::convert;

extern char** environ;

namespace orvantide::server {

namespace {

// In the child, the constructor moves the pipe's write end onto this descriptor before exec.
constexpr int kReportFd = 3;

// Nests word, sentence and paragraph timings as arrays of objects with start_ms and end_ms. The
// outer span runs from 0 to the whole narration's duration.
json timings_json(const cv::SynthResult& r) {
  json paragraphs = json::array();
  for (auto& p : r.paragraphs) {
    json sentences = json::array();
    for (auto& s : p.sentences) {
      json words = json::array();
      for (auto& w : s.words)
        words.push_back(
            {{"start_ms", w.start_ms}, {"end_ms", w.end_ms}, {"text", w.text}, {"page", w.page}});
      sentences.push_back(
          {{"start_ms", s.start_ms}, {"end_ms", s.end_ms}, {"word_timestamps", words}});
    }
    paragraphs.push_back(
        {{"start_ms", p.start_ms}, {"end_ms", p.end_ms}, {"sentence_timestamps", sentences}});
  }
  return {{"start_ms", 0}, {"end_ms", r.duration_ms}, {"paragraph_timestamps", paragraphs}};
}

// Recurses into children, so the nested shape and order of the stored tree come back unchanged.
ChapterNode node_from_json(const json& j) {
  ChapterNode n{j["id"], j["title"], j["est"], j["words"], j["size"], {}};
  for (auto& c : j["children"]) n.children.push_back(node_from_json(c));
  return n;
}

// ---------------------------------------------------------------------------------------------
// The worker process

void report(const json& event) {
  std::string line = event.dump() + "\n";
  const char* p = line.data();
  size_t left = line.size();
  // Loops over short writes and retries on EINTR. Any other failure, or a zero-byte write, ends
  // the process with status 70, since no report can reach the service any more.
  while (left > 0) {
    ssize_t n = ::write(kReportFd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) _exit(70);  // the service is gone
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// Called by operator new when the address space is used up: say so while a write still
// works, and end before anything half-built runs on.
void out_of_memory() {
  // Only a static buffer and a raw write are used, because allocating here would need the memory
  // that just ran out. sizeof line - 1 leaves out the terminating NUL. Status 4 matches the one
  // run_conversion_worker returns for bad_alloc.
  static const char line[] = "{\"event\":\"memory\"}\n";
  ssize_t n = ::write(kReportFd, line, sizeof line - 1);
  (void)n;
  _exit(4);
}

// A limit that cannot be set is only logged to stderr, and the conversion goes on without it.
void limit(int resource, rlim_t value, rlim_t hard) {
  rlimit r{value, hard};
  if (setrlimit(resource, &r) != 0)
    std::cerr << "conversion worker: resource limit " << resource
              << " not set: " << std::strerror(errno) << "\n";
}

// Limits first, before the document is opened.
void restrain(const ConversionLimits& l) {
  prctl(PR_SET_NAME, "orvantide-conv");  // started as /proc/self/exe, it would be shown as "exe"
  // Shifting by 20 turns megabytes into bytes: 512 becomes 536870912. Soft and hard values are
  // equal, so the worker cannot raise its own limit.
  limit(RLIMIT_AS, static_cast<rlim_t>(l.memory_mb) << 20, static_cast<rlim_t>(l.memory_mb) << 20);
  // With cpu_seconds of 0 or below, the budget is twice the wall time and at least 2 seconds:
  // wall_seconds 300 gives 600, and wall_seconds 0 gives 2.
  rlim_t cpu =
      static_cast<rlim_t>(l.cpu_seconds > 0 ? l.cpu_seconds : 2 * std::max(1, l.wall_seconds));
  limit(RLIMIT_CPU, cpu, cpu + 5);  // SIGXCPU first, SIGKILL a little later
  limit(RLIMIT_FSIZE, static_cast<rlim_t>(l.file_mb) << 20, static_cast<rlim_t>(l.file_mb) << 20);
  limit(RLIMIT_CORE, 0, 0);
  // Lowest priority (never higher than the service's own): requests come first. Threads made
  // later inherit both settings.
  errno = 0;
  // errno is cleared beforehand because -1 is a valid priority, so only errno tells a failure
  // apart.
  int now = getpriority(PRIO_PROCESS, 0);
  // Niceness is only ever raised: with now 0 and nice 10 it becomes 10, and with now 15 it stays
  // 15.
  if (errno == 0 && now < l.nice) setpriority(PRIO_PROCESS, 0, l.nice);
  sched_param sp{};
  sched_setscheduler(0, SCHED_BATCH, &sp);
  // Should memory run short all the same, the kernel takes a worker before the service.
  if (std::ofstream oom("/proc/self/oom_score_adj"); oom) oom << 1000;
  // Arenas reserve address space; two are plenty for narration and one encoder.
  mallopt(M_ARENA_MAX, 2);
  // From here on, a failed operator new calls out_of_memory, which exits, instead of returning to
  // the caller.
  std::set_new_handler(out_of_memory);
}

}  // namespace

// Picks the largest unit that divides exactly: 7200 gives "2 hours", 300 gives "5 minutes" and 90
// gives "90 seconds". Zero divides by 3600 and so gives "0 hours".
std::string duration_text(int64_t seconds) {
  if (seconds % 3600 == 0)
    return std::to_string(seconds / 3600) + (seconds == 3600 ? " hour" : " hours");
  if (seconds % 60 == 0)
    return std::to_string(seconds / 60) + (seconds == 60 ? " minute" : " minutes");
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

namespace {

[[noreturn]] void too_much_audio(const ConversionLimits& l) {
  // The limit is named in seconds through duration_text: audio_minutes 600 gives 36000 seconds,
  // shown as "10 hours".
  throw cv::ConvertError("The narration would last longer than " +
                         duration_text(l.audio_minutes * 60) + ", the most one document may have");
}

void convert_in_worker(const fs::path& dir, cv::Voice voice, const ConversionLimits& limits) {
  // source.json supplies the content type and file name that extract uses to choose its reader.
  json meta = json::parse(read_file(dir / "source.json"));
  std::string content_type = meta["content_type"], name = meta["name"];
  cv::Document doc;
  {
    // The raw bytes live only inside this block, so they are freed once extraction returns, before
    // narration needs memory.
    std::string bytes = read_file(dir / "source.bin");
    doc = cv::extract(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
        content_type, name, limits.extract);
  }
  if (doc.chapters.empty()) throw cv::ConvertError("The document contains no readable text.");
  // Sent on every run, a resumed one too, since extraction is always repeated.
  report({{"event", "extracted"}, {"title", doc.title}, {"author", doc.author}});

  ConversionResult result;
  result.pdf_title = doc.title;
  result.num_pages = doc.num_pages;
  result.document_type = doc.document_type;
  result.word_count = static_cast<int64_t>(doc.word_count());

  // Chapters are narrated in small batches (one narrates while the other core encodes); each
  // finished chapter is kept on disk at once, so a stop loses at most the batch in hand.
  struct Job {
    const cv::Chapter* chapter;
    std::string stem;
    int64_t duration_ms = 0;
    json detail;
  };
  std::vector<Job> work;
  // An unstructured document with one chapter and no subchapters becomes a single audio.mp3 with
  // no chapter tree. Any other document gets one file per chapter node.
  bool single = !doc.structured && doc.chapters.size() == 1 && doc.chapters[0].children.empty();
  std::vector<ChapterNode> tree;
  if (single) {
    work.push_back({&doc.chapters[0], "audio", 0, nullptr});
  } else {
    int counter = 0;
    // Numbers chapters in depth-first preorder: a parent gets its id and its job before its
    // children do. Two top chapters, the first with one child, give ch1, ch2 (the child) and ch3.
    // An untitled chapter is named "Section N". Jobs point into doc.chapters, so doc must outlive
    // work.
    std::function<ChapterNode(const cv::Chapter&)> walk = [&](const cv::Chapter& ch) {
      ChapterNode node;
      node.id = "ch" + std::to_string(++counter);
      node.title = ch.title.empty() ? "Section " + std::to_string(counter) : ch.title;
      node.word_count = static_cast<int64_t>(ch.word_count());
      work.push_back({&ch, "ch-" + node.id, 0, nullptr});
      for (auto& c : ch.children) node.children.push_back(walk(c));
      return node;
    };
    for (auto& ch : doc.chapters) tree.push_back(walk(ch));
  }

  const int64_t max_audio_ms = limits.audio_minutes * 60000;
  int64_t audio_ms = 0;
  std::vector<size_t> todo;
  for (size_t i = 0; i < work.size(); ++i) {
    fs::path meta_file = dir / (work[i].stem + ".json");
    // A chapter counts as finished only when both its MP3 and its JSON exist. Its stored duration
    // is added to audio_ms, so audio made by earlier runs counts against the limit.
    if (fs::exists(dir / (work[i].stem + ".mp3")) && fs::exists(meta_file)) {
      json m = json::parse(read_file(meta_file));
      work[i].duration_ms = m["duration_ms"];
      work[i].detail = m["detail"];
      audio_ms += work[i].duration_ms;
    } else {
      todo.push_back(i);
    }
  }
  constexpr size_t kBatch = 4;
  // Pending chapters go four at a time, and the limit is checked before each batch starts.
  for (size_t b = 0; b < todo.size(); b += kBatch) {
    if (audio_ms > max_audio_ms) too_much_audio(limits);
    std::vector<const cv::Chapter*> batch;
    for (size_t k = b; k < std::min(todo.size(), b + kBatch); ++k)
      batch.push_back(work[todo[k]].chapter);
    std::vector<cv::SynthResult> results;
    try {
      // The remaining allowance is passed on, so narration can stop once it would exceed the
      // limit. NarrationTooLong becomes the same ConvertError as the checks made here.
      results = cv::synthesize_many(batch, voice, 2, max_audio_ms - audio_ms);
    } catch (const cv::NarrationTooLong&) {
      too_much_audio(limits);
    }
    for (size_t k = 0; k < results.size(); ++k) {
      Job& job = work[todo[b + k]];
      auto& s = results[k];
      job.duration_ms = s.duration_ms;
      audio_ms += s.duration_ms;
      job.detail = {{"text", s.text}, {"images", json::array()}, {"timestamps", timings_json(s)}};
      // The MP3 is written before its JSON, and resuming needs both. A stop between the two writes
      // therefore makes the chapter be narrated again.
      write_file_atomic(
          dir / (job.stem + ".mp3"),
          std::string_view(reinterpret_cast<const char*>(s.mp3.data()), s.mp3.size()));
      write_file_atomic(dir / (job.stem + ".json"),
                        json{{"duration_ms", job.duration_ms}, {"detail", job.detail}}.dump());
    }
  }
  // Catches the last batch pushing the total over the limit.
  if (audio_ms > max_audio_ms) too_much_audio(limits);

  if (single) {
    result.audio_file = "audio.mp3";
  } else {
    size_t i = 0;
    // Walks the tree in the same preorder as walk, so work[i++] lines up with each node. file_size
    // reads the MP3 that was just written or found on disk.
    std::function<void(ChapterNode&)> fill = [&](ChapterNode& n) {
      Job& job = work[i++];
      n.estimated_ms = job.duration_ms;
      n.size_bytes = static_cast<int64_t>(fs::file_size(dir / (job.stem + ".mp3")));
      result.chapters.push_back({n.id, job.stem + ".mp3", job.duration_ms, job.detail});
      for (auto& c : n.children) fill(c);
    };
    for (auto& n : tree) fill(n);
    result.tree = std::move(tree);
  }

  std::string label = doc.document_type;
  // The cast to unsigned char keeps toupper defined for bytes above 127.
  for (auto& ch : label) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  auto png = cv::render_cover_png(doc.title, label);
  // With an empty image no cover file is written, and cover_file stays null in result.json.
  if (!png.empty()) {
    write_file_atomic(dir / "cover.png",
                      std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
    result.cover_file = "cover.png";
  }
  // Written last, after every chapter file, so a present result.json means the conversion
  // completed.
  write_file_atomic(dir / "result.json", result_to_json(result).dump());
}

}  // namespace

// ---------------------------------------------------------------------------------------------

json limits_to_json(const ConversionLimits& l) {
  // limits_to_json and limits_from_json must list the same keys. at() throws on a missing key, and
  // run_conversion_worker then reports unreadable limits.
  return {{"memory_mb", l.memory_mb},
          {"wall_seconds", l.wall_seconds},
          {"cpu_seconds", l.cpu_seconds},
          {"file_mb", l.file_mb},
          {"audio_minutes", l.audio_minutes},
          {"nice", l.nice},
          {"max_part_bytes", l.extract.max_part_bytes},
          {"max_unpacked_bytes", l.extract.max_unpacked_bytes},
          {"max_depth", l.extract.max_depth},
          {"max_word_chars", l.extract.max_word_chars},
          {"max_words", l.extract.max_words}};
}

ConversionLimits limits_from_json(const json& j) {
  ConversionLimits l;
  l.memory_mb = j.at("memory_mb");
  l.wall_seconds = j.at("wall_seconds");
  l.cpu_seconds = j.at("cpu_seconds");
  l.file_mb = j.at("file_mb");
  l.audio_minutes = j.at("audio_minutes");
  l.nice = j.at("nice");
  l.extract.max_part_bytes = j.at("max_part_bytes");
  l.extract.max_unpacked_bytes = j.at("max_unpacked_bytes");
  l.extract.max_depth = j.at("max_depth");
  l.extract.max_word_chars = j.at("max_word_chars");
  l.extract.max_words = j.at("max_words");
  return l;
}

json result_to_json(const ConversionResult& r) {
  json chapters = json::array();
  for (auto& c : r.chapters)
    chapters.push_back({{"chapter_id", c.chapter_id},
                        {"audio_file", c.audio_file},
                        {"duration_ms", c.duration_ms},
                        {"detail", c.detail}});
  // An empty optional is written as JSON null, which result_from_json maps back to an empty
  // optional.
  return {{"title", r.title},
          {"document_type", r.document_type},
          {"num_pages", r.num_pages},
          {"pdf_title", r.pdf_title},
          {"word_count", r.word_count},
          {"tree", tree_to_json(r.tree)},
          {"audio_file", r.audio_file ? json(*r.audio_file) : json(nullptr)},
          {"cover_file", r.cover_file ? json(*r.cover_file) : json(nullptr)},
          {"chapters", chapters}};
}

ConversionResult result_from_json(const json& j) {
  ConversionResult r;
  r.title = j["title"];
  r.document_type = j["document_type"];
  r.num_pages = j["num_pages"];
  r.pdf_title = j["pdf_title"];
  r.word_count = j["word_count"];
  for (auto& n : j["tree"]) r.tree.push_back(node_from_json(n));
  if (!j["audio_file"].is_null()) r.audio_file = j["audio_file"].get<std::string>();
  if (!j["cover_file"].is_null()) r.cover_file = j["cover_file"].get<std::string>();
  for (auto& c : j["chapters"])
    r.chapters.push_back({c["chapter_id"], c["audio_file"], c["duration_ms"], c["detail"]});
  return r;
}

int run_conversion_worker(int argc, char** argv) {
  // Status 64 means the worker was started wrongly. Later statuses are 0 for done, 3 for a refused
  // document, 4 for memory and 5 for anything else.
  if (argc != 5 || std::string(argv[1]) != kWorkerCommand) {
    std::cerr << "conversion worker: started with the wrong arguments\n";
    return 64;
  }
  ConversionLimits limits;
  // An unrecognised voice name falls back to the default voice.
  std::optional<cv::Voice> voice = cv::parse_voice(argv[3]);
  try {
    limits = limits_from_json(json::parse(argv[4]));
  } catch (const std::exception&) {
    std::cerr << "conversion worker: unreadable limits\n";
    return 64;
  }
  // Limits are set before any document byte is read. With SIGPIPE ignored, a write to a closed
  // pipe returns an error, and report then exits with 70.
  restrain(limits);
  signal(SIGPIPE, SIG_IGN);
  try {
    convert_in_worker(argv[2], voice.value_or(cv::kDefaultVoice), limits);
    report({{"event", "done"}});
    return 0;
  } catch (const cv::ConvertError& e) {
    report({{"event", "error"}, {"cause", e.what()}});
    return 3;
  } catch (const std::bad_alloc&) {
    report({{"event", "memory"}});
    return 4;
  } catch (const std::exception& e) {
    // A full disk is the service's condition, not the document's: it is named as the
    // service names it, and the file that did not fit goes to the log.
    if (is_storage_full(e)) {
      std::cerr << "conversion worker: " << e.what() << "\n";
      report({{"event", "error"}, {"cause", kStorageFullReason}});
    } else {
      report({{"event", "error"}, {"cause", std::string("internal error: ") + e.what()}});
    }
    return 5;
  }
}

// ---------------------------------------------------------------------------------------------
// The service's side

WorkerProcess::WorkerProcess(const std::string& exe, const fs::path& dir, const std::string& voice,
                             const ConversionLimits& limits) {
  // Everything the child needs is made before fork: between fork and exec only calls that are
  // safe in a copy of a threaded process are made.
  std::vector<std::string> args = {"orvantide-conversion-worker", kWorkerCommand, dir.string(),
                                   voice, limits_to_json(limits).dump()};
  // The pointers refer into args, which stays alive until execve, also in the child's copy after
  // fork.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  // O_CLOEXEC keeps both ends out of any other program the service starts. In the child, the write
  // end reaches descriptor 3 through a step that drops the flag.
  if (pipe2(fds, O_CLOEXEC) != 0)
    throw std::runtime_error("cannot make a pipe for a conversion worker");
  // The parent's pid is taken before fork, so the child can tell that the parent died before
  // PR_SET_PDEATHSIG took effect.
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    throw std::runtime_error("cannot start a conversion worker");
  }
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(71);
    // If the pipe already sits on descriptor 3, dup2 would leave the close-on-exec flag set, so
    // the flag is cleared directly.
    if (fds[1] == kReportFd)
      fcntl(kReportFd, F_SETFD, 0);
    else if (dup2(fds[1], kReportFd) < 0)
      _exit(72);
    dup2(STDERR_FILENO, STDOUT_FILENO);  // the service's stdout is for its own messages
    // Closes every descriptor above 3, so the worker keeps none of the service's sockets or files.
    close_range(kReportFd + 1, ~0U, 0);
    sigset_t none;
    sigemptyset(&none);
    // Clears the signal mask inherited from the starting thread, so signals such as SIGXCPU reach
    // the worker.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(exe.c_str(), argv.data(), environ);
    // Reached only if execve fails.
    _exit(127);
  }
  ::close(fds[1]);
  pid_ = pid;
  // The parent keeps only the read end, so a read sees end of file once the worker has exited.
  fd_ = fds[0];
}

WorkerProcess::~WorkerProcess() {
  // exit_ is set only by wait, so a worker that was already reaped is neither signalled nor waited
  // for again.
  if (!exit_) {
    kill();
    wait();
  }
  if (fd_ >= 0) ::close(fd_);
}

std::optional<json> WorkerProcess::next_event(std::chrono::milliseconds wait) {
  auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // Complete lines are served before any new read. A line that does not parse, or is not an
    // object, is skipped.
    if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      json j = json::parse(line, nullptr, false);
      if (j.is_object()) return j;
      continue;
    }
    if (fd_ < 0) return std::nullopt;
    // The deadline is fixed once, and each poll gets only the time that remains.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    char buf[4096];
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // On end of file, error, or a buffer over 1 MiB still without a newline, the descriptor is
    // closed and the data just read is dropped. The loop then drains any whole lines left and
    // returns nullopt.
    if (n <= 0 || buffer_.size() > (1u << 20)) {  // closed, or a line no report needs
      ::close(fd_);
      fd_ = -1;
      continue;
    }
    buffer_.append(buf, static_cast<size_t>(n));
  }
}

void WorkerProcess::kill() {
  // No signal is sent once the exit has been collected, since the pid may already belong to
  // another process.
  if (!exit_ && pid_ > 0) ::kill(pid_, SIGKILL);
}

WorkerProcess::Exit WorkerProcess::wait() {
  if (exit_) return *exit_;
  Exit e;
  rusage ru{};
  // wait4 is retried on EINTR. On Linux, ru_maxrss is given in KiB.
  while (wait4(pid_, &e.status, 0, &ru) < 0) {
    if (errno != EINTR) {
      // Read through the waitpid macros, this is a normal exit with code 127, the same code as a
      // failed exec.
      e.status = 0x7f00;  // lost: report as a failed exit
      break;
    }
  }
  e.peak_kib = ru.ru_maxrss;
  exit_ = e;
  return e;
}

}  // namespace orvantide::server
