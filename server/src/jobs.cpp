/*
 * Runs queued conversions on a pool of threads, and narrates each document in a separate worker
 * process that the starting thread watches. start() and enqueue() feed a shared deque under
 * mutex_. Each worker() thread pops an id, skips any id already in active_, and calls run(). run()
 * counts the attempt and calls convert(), which reuses a demo cache entry or else saves the
 * source, runs the worker, and turns its events and exit status into a finished item or an error
 * cause. Items whose attempt or failure cannot be written on a full disk wait in
 * waiting_for_space_ until retry_at_. stop() sets stopping_, which both the queue loop and
 * run_worker poll.
 */
#include "jobs.hpp"

#include <orvantide/convert.hpp>

#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <system_error>

#include "common.hpp"
#include "files.hpp"
#include "worker.hpp"

namespace fs = std::filesystem;
namespace cv = orvantide::convert;

namespace orvantide::server {

namespace {

// Room a conversion needs beyond its source before it is accepted: its cover, checkpoints
// and the first minutes of audio.
constexpr std::uintmax_t kConversionHeadroom = 1u << 20;

// Where a worker that did not report its end went.
std::string worker_failure(int status, long peak_kib, const ConversionLimits& limits) {
  // Any end that is not a signal is reported with its exit code, including a zero exit that sent
  // no done event.
  if (!WIFSIGNALED(status))
    return "internal error: the conversion's worker ended with status " +
           std::to_string(WEXITSTATUS(status));
  int sig = WTERMSIG(status);
  if (sig == SIGXCPU) {
    // A cpu_seconds of 0 means twice the wall limit, as the header states, so the default 3600 s
    // wall time gives 7200 s here.
    int cpu = limits.cpu_seconds > 0 ? limits.cpu_seconds : 2 * limits.wall_seconds;
    return "The conversion used more than " + duration_text(cpu) +
           " of processor time, the most one document may";
  }
  if (sig == SIGXFSZ)
    return "The conversion wrote a file larger than " + std::to_string(limits.file_mb) +
           " MB, the most a conversion may write";
  // The kernel short of memory, allocators that abort instead of throwing and stacks that
  // overflow end a worker this way; near its memory limit, memory was the cause.
  bool near_limit = peak_kib >= static_cast<long>(limits.memory_mb << 10) / 2;
  // memory_mb << 10 turns MB into KiB to match peak_kib, and the result is halved: with 1024 MB
  // the threshold is 524288 KiB, so a peak of 512 MB or more blames memory for these four signals.
  if (near_limit && (sig == SIGKILL || sig == SIGABRT || sig == SIGSEGV || sig == SIGBUS))
    return "The document needs more memory than a conversion may use (" +
           std::to_string(limits.memory_mb) + " MB)";
  // sigabbrev_np gives the name without the SIG prefix, or null for an unknown number, in which
  // case the number is shown.
  const char* name = sigabbrev_np(sig);
  return "The conversion's worker stopped unexpectedly (signal " +
         (name ? std::string(name) : std::to_string(sig)) + ")";
}

}  // namespace

Jobs::Jobs(Store& store, JobsConfig config) : store_(store), config_(std::move(config)) {}

// stop() joins the threads, so destruction waits until each thread's current conversion returns.
Jobs::~Jobs() { stop(); }

// A second start while running does nothing. stopping_ is cleared under the lock before any thread
// exists, so new threads do not exit at once.
void Jobs::start() {
  {
    std::lock_guard lock(mutex_);
    if (started_) return;
    started_ = true;
    stopping_ = false;
  }
  // At least one thread runs, even when workers is 0 or negative.
  for (int i = 0; i < std::max(1, config_.workers); ++i)
    threads_.emplace_back([this] { worker(); });
  for (auto& id : store_.conversions().unfinished_items()) enqueue(id);
}

void Jobs::enqueue(const std::string& item_id) {
  {
    std::lock_guard lock(mutex_);
    // Ids enqueued during or after stop are dropped.
    if (stopping_) return;
    queue_.push_back(item_id);
  }
  cv_.notify_one();
}

void Jobs::stop() {
  {
    std::lock_guard lock(mutex_);
    // Setting stopping_ makes sleeping threads return and makes running run_worker loops kill
    // their process. Queued and waiting ids are discarded, not run.
    stopping_ = true;
    queue_.clear();
    waiting_for_space_.clear();  // the next start takes them up
  }
  cv_.notify_all();
  // Joining waits for each thread's current run() to return.
  for (auto& t : threads_) t.join();
  threads_.clear();
  std::lock_guard lock(mutex_);
  // Cleared last so a later start() can launch a new pool.
  started_ = false;
}

void Jobs::check_stop() const {
  // Thrown inside convert so run() treats the item as paused and records no failure.
  if (stopping_.load()) throw Interrupted{};
}

void Jobs::worker() {
  // Named so that processor time can be told apart; the narration itself runs
  // in a worker process at the lowest priority.
  pthread_setname_np(pthread_self(), "convert");
  for (;;) {
    std::string id;
    {
      std::unique_lock lock(mutex_);
      for (;;) {
        if (stopping_) return;
        // Once retry_at_ has passed, the whole waiting set moves back to the queue in one step,
        // ordered by id rather than by arrival.
        if (!waiting_for_space_.empty() && std::chrono::steady_clock::now() >= retry_at_) {
          queue_.insert(queue_.end(), waiting_for_space_.begin(), waiting_for_space_.end());
          waiting_for_space_.clear();
        }
        if (!queue_.empty()) break;
        // While items wait for space, the sleep ends at retry_at_, so they are moved even if
        // nothing notifies.
        if (waiting_for_space_.empty())
          cv_.wait(lock);
        else
          cv_.wait_until(lock, retry_at_);
      }
      id = queue_.front();
      queue_.pop_front();
      // An id already being converted by another thread is dropped rather than run twice at once.
      // The continue releases the lock and goes back for the next id.
      if (active_.count(id)) continue;
      active_.insert(id);
    }
    // Runs outside the lock so other threads can take and enqueue ids while this conversion lasts.
    run(id);
    {
      std::lock_guard lock(mutex_);
      active_.erase(id);
    }
  }
}

// Bypasses the queue and active_, and runs the item on the caller's thread.
void Jobs::convert_now(const std::string& item_id) { run(item_id); }

bool Jobs::has_room_for(std::uintmax_t source_bytes) const {
  std::error_code ec;
  fs::space_info space = fs::space(store_.data_dir(), ec);
  // A failed space query counts as room. Example: a 10 MiB source needs at least 11 MiB available,
  // since kConversionHeadroom adds 1 MiB.
  return ec || space.available >= source_bytes + kConversionHeadroom;
}

void Jobs::retry_later(const std::string& item_id) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    // Only the first item to wait sets the deadline, so later items share it instead of pushing it
    // further out.
    if (waiting_for_space_.empty())
      retry_at_ = std::chrono::steady_clock::now() + config_.storage_retry;
    waiting_for_space_.insert(item_id);
  }
  // notify_all wakes threads sleeping without a deadline, so they switch to waiting until
  // retry_at_.
  cv_.notify_all();
}

void Jobs::record_failure(const std::string& item_id, const std::string& cause) noexcept {
  // Any failure to write the status is logged here and never thrown into the thread loop, as
  // noexcept requires.
  try {
    store_.conversions().set_status(item_id, status::kError, cause);
  } catch (const std::exception& e) {
    std::cerr << "conversion " << item_id << ": cannot record its failure (" << e.what() << ")";
    // Only a full disk gets a timed retry. Otherwise the stored status stays as it was.
    if (!is_storage_full(e)) {
      std::cerr << "; it is taken up again at the next start\n";
      return;
    }
    std::cerr << "; it is taken up again once the disk has room\n";
    // retry_later may throw, since it locks and inserts into a set; the empty catch keeps the
    // noexcept promise.
    try {
      retry_later(item_id);
    } catch (...) {
    }
  }
}

void Jobs::run(const std::string& item_id) {
  std::optional<PendingItem> item;
  try {
    item = store_.conversions().pending_item(item_id);
    // Missing items, and items already Complete, Deleted or Error, are skipped, so a stale or
    // duplicate queue entry does nothing.
    if (!item || item->status == status::kComplete || item->status == status::kDeleted ||
        item->status == status::kError)
      return;
    // The attempt is counted before converting, so an attempt that was cut off still counts. With
    // max_attempts 3, the fourth run records the failure.
    if (store_.conversions().bump_attempts(item_id) > config_.max_attempts) {
      record_failure(item_id, "The conversion was interrupted too many times.");
      std::cerr << "conversion " << item_id << " given up after repeated interruptions\n";
      return;
    }
  } catch (const std::exception& e) {
    // An attempt that cannot be counted is not made: on a full disk it is made
    // once space returns, otherwise at the next start.
    std::cerr << "conversion " << item_id << " not started: " << e.what() << "\n";
    if (is_storage_full(e)) retry_later(item_id);
    return;
  }
  try {
    convert(*item);
  } catch (const Interrupted&) {
    // Nothing is recorded for a pause, so the item's status stays as it was.
    std::cerr << "conversion " << item_id << " paused; it resumes at the next start\n";
  } catch (const cv::ConvertError& e) {
    std::cerr << "conversion " << item_id << " failed: " << e.what() << "\n";
    record_failure(item_id, e.what());
  } catch (const std::exception& e) {
    std::cerr << "conversion " << item_id << " failed unexpectedly: " << e.what() << "\n";
    // A full disk gets the fixed storage-full reason instead of the raw exception text.
    record_failure(item_id, is_storage_full(e) ? std::string(kStorageFullReason)
                                               : std::string("internal error: ") + e.what());
  }
  // A conversion's buffers are large and short-lived; hand them back.
  malloc_trim(0);
}

namespace {

// A title the pipeline made up from the file name is weaker than the one the item already has
// (the upload's name as the user chose it).
bool is_made_up_title(const std::string& title, const std::string& name) {
  std::string stem =
      name.substr(name.find_last_of('/') == std::string::npos ? 0 : name.find_last_of('/') + 1);
  stem = stem.substr(0, stem.find('?'));
  // A leading dot, as in ".notes", is not taken as an extension. A stem with no dot stays whole,
  // since substr with npos keeps everything.
  std::string stem_no_ext = stem.substr(0, stem.rfind('.') == 0 ? stem.size() : stem.rfind('.'));
  return title == "Untitled" || title == name || title == stem || title == stem_no_ext;
}

}  // namespace

bool Jobs::take_from_demo_cache(const PendingItem& item, const fs::path& cached,
                                const fs::path& dir) {
  // A cache entry counts only once its result.json exists.
  if (cached.empty() || !fs::exists(cached / "result.json")) return false;
  ConversionResult r = result_from_json(json::parse(read_file(cached / "result.json")));
  for (auto& e : fs::directory_iterator(cached))
    if (e.path().filename() != "result.json") copy_file_atomic(e.path(), dir / e.path().filename());
  store_.conversions().finish_item(item.id, r);
  return true;
}

std::string Jobs::obtain_source(const PendingItem& item, const fs::path& dir) {
  fs::path source = dir / "source.bin";
  fs::path source_meta = dir / "source.json";
  std::string content_type, name = item.name_hint;
  // When both files exist, an earlier attempt already saved the source, so it is reused without
  // copying or fetching again.
  if (fs::exists(source) && fs::exists(source_meta)) {
    json m = json::parse(read_file(source_meta));
    content_type = m["content_type"];
    name = m["name"];
  } else if (item.upload_key) {
    auto up = store_.uploads().upload(*item.upload_key);
    // An upload owned by another user is treated like a missing one.
    if (!up || up->user_id != item.user_id)
      throw cv::ConvertError("The uploaded file is no longer available.");
    // The source is written before source.json, so the check above finds source.json only after
    // the copy finished.
    copy_file_atomic(store_.storage_path(*item.upload_key), source);
    content_type = up->content_type;
    name = up->filename;
    write_file_atomic(source_meta, json{{"content_type", content_type}, {"name", name}}.dump());
  } else {
    cv::FetchLimits limits;
    limits.max_bytes = config_.max_fetch_bytes;
    limits.timeout = std::chrono::milliseconds(config_.fetch_timeout_ms);
    limits.allow_private = config_.allow_private_fetch;
    limits.allowed_origins = config_.own_origins;
    cv::FetchResult f = cv::fetch_url(item.source_url, limits);
    // A stop during the fetch ends here, before anything is written.
    check_stop();
    content_type = f.content_type;
    // Without a name hint, the fetch's final_url becomes the name.
    if (name.empty()) name = f.final_url;
    write_file_atomic(
        source, std::string_view(reinterpret_cast<const char*>(f.bytes.data()), f.bytes.size()));
    write_file_atomic(source_meta, json{{"content_type", content_type}, {"name", name}}.dump());
  }
  return name;
}

Jobs::WorkerOutcome Jobs::run_worker(const PendingItem& item, const fs::path& dir,
                                     const std::string& name) {
  const ConversionLimits& limits = config_.limits;
  auto started = std::chrono::steady_clock::now();
  // The wall-clock limit starts before the process is launched, so start-up counts toward
  // wall_seconds.
  auto deadline = started + std::chrono::seconds(limits.wall_seconds);
  WorkerProcess worker(config_.worker_exe, dir, item.voice, limits);
  WorkerOutcome out;
  auto next_alive_check = started + std::chrono::seconds(1);
  while (!worker.eof()) {
    // Waiting at most 200 ms per event keeps the stop, deadline and deletion checks timely while
    // no events arrive.
    if (auto event = worker.next_event(std::chrono::milliseconds(200))) {
      std::string kind = event->value("event", "");
      if (kind == "extracted") {
        std::string title = event->value("title", ""), author = event->value("author", "");
        // When the extracted title is only the file name, real_title stays empty and the item
        // keeps its own name.
        if (!is_made_up_title(title, name)) out.real_title = title;
        store_.conversions().set_item_details(item.id, out.real_title, title, author);
        // The status moves to Extracted only if the item was not deleted meanwhile.
        if (store_.conversions().item_alive(item.id))
          store_.conversions().set_status(item.id, status::kExtracted);
      } else if (kind == "done") {
        out.done = true;
      } else if (kind == "error") {
        out.cause = event->value("cause", "The conversion failed");
      } else if (kind == "memory") {
        out.memory = true;
      }
    }
    auto now = std::chrono::steady_clock::now();
    // After done, a stop, the deadline or a deletion no longer breaks the loop; it only waits for
    // end of output, so a finished conversion is not killed.
    if (out.done) continue;  // only the worker's exit is left
    if (stopping_.load()) {
      out.stopped = true;
      break;
    }
    if (now >= deadline) {
      out.overrun = true;
      break;
    }
    // Deletion is checked in the store at most once a second.
    if (now >= next_alive_check) {
      next_alive_check = now + std::chrono::seconds(1);
      if (!store_.conversions().item_alive(item.id)) {
        out.deleted = true;
        break;
      }
    }
  }
  // Only a stop, an overrun or a deletion kills the process. Otherwise output already ended, and
  // wait() collects the exit status and peak memory.
  if (out.stopped || out.overrun || out.deleted) worker.kill();
  WorkerProcess::Exit exit = worker.wait();
  out.exit_status = exit.status;
  out.peak_kib = exit.peak_kib;
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // Seconds are cut to one decimal (12.37 gives 12.3), and peak_kib / 1024 gives whole MB.
  std::cerr << "conversion " << item.id << ": worker ran "
            << static_cast<int64_t>(seconds * 10) / 10.0 << " s, peak " << out.peak_kib / 1024
            << " MB resident\n";
  return out;
}

void Jobs::keep_in_demo_cache(const fs::path& cached, const fs::path& dir,
                              const ConversionResult& result) {
  std::error_code ec;
  // The copy is staged beside the cache entry and renamed over it, so a reader finds the old
  // entry, the new one, or briefly none, but not a partly copied one.
  fs::path tmp = cached.string() + ".tmp";
  // Leftovers from an earlier staging are removed first. Errors here and in the final swap are
  // ignored, while copy failures throw to the caller.
  fs::remove_all(tmp, ec);
  fs::create_directories(tmp);
  for (auto& e : fs::directory_iterator(dir)) fs::copy_file(e.path(), tmp / e.path().filename());
  write_file_atomic(tmp / "result.json", result_to_json(result).dump());
  fs::remove_all(cached, ec);
  fs::rename(tmp, cached, ec);
}

void Jobs::convert(const PendingItem& item) {
  fs::path dir = store_.item_dir(item.id);
  fs::create_directories(dir);

  // A demo document converted once before is taken from the cache as it is.
  fs::path cached;
  // Only demo items get a cache path, and only when a cache is configured. An empty path makes
  // take_from_demo_cache return false.
  if (item.demo_key && !config_.demo_cache.empty()) cached = config_.demo_cache / *item.demo_key;
  if (take_from_demo_cache(item, cached, dir)) return;

  // 1. The source: an upload of this user, or a fetched address.
  std::string name = obtain_source(item, dir);
  // A deleted item stops here, after its source is saved but before any narration.
  if (!store_.conversions().item_alive(item.id)) return;
  store_.conversions().set_status(item.id, status::kDownloaded);

  // 2. Text, speech and cover, in a worker process of their own. What a worker killed part-way
  // left half-written goes first; finished chapters stay and are not narrated again.
  std::error_code ec;
  // Files with .tmp- in their names are half-written leftovers of a killed attempt. result.json is
  // removed so a stale one is never read as this run's.
  for (auto& e : fs::directory_iterator(dir, ec))
    if (e.path().filename().string().find(".tmp-") != std::string::npos) fs::remove(e.path(), ec);
  fs::remove(dir / "result.json", ec);

  const ConversionLimits& limits = config_.limits;
  WorkerOutcome out = run_worker(item, dir, name);
  // Causes are checked in order: a stop pauses, a deletion ends quietly, then come the time limit,
  // a memory report, the worker's own cause, and last the exit status.
  if (out.stopped) throw Interrupted{};
  if (out.deleted) return;
  if (out.overrun)
    throw cv::ConvertError("The conversion took longer than " + duration_text(limits.wall_seconds) +
                           ", the most one document may take");
  if (out.memory)
    throw cv::ConvertError("The document needs more memory than a conversion may use (" +
                           std::to_string(limits.memory_mb) + " MB)");
  if (out.cause) throw cv::ConvertError(*out.cause);
  // Success needs both a done event and a zero exit.
  if (!out.done || !WIFEXITED(out.exit_status) || WEXITSTATUS(out.exit_status) != 0)
    throw cv::ConvertError(worker_failure(out.exit_status, out.peak_kib, limits));

  ConversionResult result = result_from_json(json::parse(read_file(dir / "result.json")));
  // The result's title becomes the extracted one only when it was not made up; otherwise it is
  // empty.
  result.title = out.real_title.value_or("");

  // Intermediate files are not needed once the item is complete.
  for (auto& e : fs::directory_iterator(dir, ec))
    if (e.path().extension() == ".json" || e.path().extension() == ".bin") fs::remove(e.path(), ec);

  // The cache is filled after intermediate files are removed, so it holds the final files plus its
  // own result.json.
  if (!cached.empty()) keep_in_demo_cache(cached, dir, result);
  store_.conversions().finish_item(item.id, result);
  // An item deleted while it was being finished has its directory removed afterwards.
  if (!store_.conversions().item_alive(item.id)) fs::remove_all(dir, ec);
}

}  // namespace orvantide::server
