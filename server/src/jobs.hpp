// Conversion jobs: a bounded pool of workers that turns queued items into
// audio through the document pipeline, with a checkpoint after each chapter.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "store.hpp"

namespace orvantide::server {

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
};

class Jobs {
 public:
  Jobs(Store& store, JobsConfig config);
  ~Jobs();

  // Starts the workers and takes up what an earlier run left unfinished.
  void start();
  void enqueue(const std::string& item_id);
  // Lets running jobs reach their next checkpoint, then joins the workers.
  void stop();
  // Converts one item in the calling thread.
  void convert_now(const std::string& item_id);

 private:
  struct Interrupted {};
  void worker();
  void run(const std::string& item_id);
  void convert(const PendingItem& item);
  void check_stop() const;

  Store& store_;
  JobsConfig config_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::string> queue_;
  std::set<std::string> active_;
  std::atomic<bool> stopping_{false};
  bool started_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace orvantide::server
