// Conversion jobs: a bounded pool of threads that turns queued items into
// audio, each conversion in a worker process of its own (see worker.hpp), with
// a checkpoint after each chapter. The threads keep all database work.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <orvantide/convert.hpp>

#include "store/store.hpp"

namespace orvantide::server {

// What one conversion may take. Each document is read and narrated in a worker process that
// sets these on itself and runs at the lowest CPU priority; a worker past a limit ends its
// own item in Error with a cause naming the limit, and nothing else.
struct ConversionLimits {
  std::size_t memory_mb = 1024;     // address space of the worker
  int wall_seconds = 3600;          // one attempt, from the worker's start to its end
  int cpu_seconds = 0;              // processor time of one attempt; 0: twice wall_seconds
  std::size_t file_mb = 1024;       // largest file the worker may write
  int64_t audio_minutes = 24 * 60;  // narration of one document
  int nice = 19;                    // conversions give way to requests
  orvantide::convert::ExtractLimits extract;
};

struct JobsConfig {
  int workers = 2;
  bool allow_private_fetch = false;
  size_t max_fetch_bytes = 50u << 20;
  int fetch_timeout_ms = 60000;
  std::vector<std::string> own_origins;
  // Where finished demo conversions are kept so a fresh seed is quick.
  std::filesystem::path demo_cache;
  // Attempts before an item that keeps being interrupted is given up.
  int max_attempts = 3;
  // How soon an item is tried again when the disk was too full to count its attempt or to
  // record how it ended.
  std::chrono::milliseconds storage_retry{5000};
  ConversionLimits limits;
  // The program a worker runs (with the hidden worker command); this one by default.
  std::string worker_exe = "/proc/self/exe";
};

class Jobs {
 public:
  Jobs(Store& store, JobsConfig config);
  ~Jobs();

  // Starts the workers and takes up what an earlier run left unfinished.
  void start();
  void enqueue(const std::string& item_id);
  // Kills running workers (finished chapters stay for the next start) and joins the threads.
  void stop();
  // Converts one item, waiting for it in the calling thread.
  void convert_now(const std::string& item_id);
  // Whether the data disk has room to start a conversion whose source takes `source_bytes`
  // there. Without it the request is refused, rather than queued for a job that cannot write.
  bool has_room_for(std::uintmax_t source_bytes) const;

 private:
  struct Interrupted {};
  void worker();
  void run(const std::string& item_id);
  // Ends the item in Error; when even that cannot be written, sets it aside for a retry.
  void record_failure(const std::string& item_id, const std::string& cause) noexcept;
  // Takes the item up again after storage_retry, once the disk has room again.
  void retry_later(const std::string& item_id);
  // How a conversion's worker process ended, as the job loop saw it.
  struct WorkerOutcome {
    std::optional<std::string> real_title, cause;
    bool done = false, memory = false, overrun = false, stopped = false, deleted = false;
    int exit_status = 0;  // as waitpid gives it
    long peak_kib = 0;
  };
  void convert(const PendingItem& item);
  bool take_from_demo_cache(const PendingItem& item, const std::filesystem::path& cached,
                            const std::filesystem::path& dir);
  // The document's name as the user knows it (upload name or address).
  std::string obtain_source(const PendingItem& item, const std::filesystem::path& dir);
  WorkerOutcome run_worker(const PendingItem& item, const std::filesystem::path& dir,
                           const std::string& name);
  void keep_in_demo_cache(const std::filesystem::path& cached, const std::filesystem::path& dir,
                          const ConversionResult& result);
  void check_stop() const;

  Store& store_;
  JobsConfig config_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::string> queue_;
  std::set<std::string> active_;
  std::set<std::string> waiting_for_space_;
  std::chrono::steady_clock::time_point retry_at_;
  std::atomic<bool> stopping_{false};
  bool started_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace orvantide::server
