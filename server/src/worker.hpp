// The conversion worker: one process per document, this program started again with a hidden
// command, so that a document that crashes, balloons or hangs its reader takes only itself
// down. The worker reads the item's folder (the source and its type), writes the chapters
// there as the conversion goes, and reports on a pipe; the service keeps the database.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "jobs.hpp"
#include "store/store.hpp"

namespace orvantide::server {

// argv[1] of a worker process. Not a documented command: the service starts it itself.
inline constexpr const char* kWorkerCommand = "internal-conversion-worker";

// The worker's main: argv is {program, kWorkerCommand, item folder, voice, limits as JSON}.
// Reports on file descriptor 3, one JSON object a line:
//   {"event":"extracted","title":…,"author":…}  the text is read (sent on every attempt)
//   {"event":"done"}                            result.json is written in the folder
//   {"event":"error","cause":…}                 the document was refused or failed
//   {"event":"memory"}                          an allocation failed under the memory limit
int run_conversion_worker(int argc, char** argv);

// "90 seconds", "5 minutes", "24 hours".
std::string duration_text(int64_t seconds);

json limits_to_json(const ConversionLimits& limits);
ConversionLimits limits_from_json(const json& j);

json result_to_json(const ConversionResult& r);
ConversionResult result_from_json(const json& j);

// A running worker as the service sees it.
class WorkerProcess {
 public:
  // Forks and executes `exe` as a worker for the folder; the child dies with the thread that
  // started it, so a killed service leaves no worker behind.
  WorkerProcess(const std::string& exe, const std::filesystem::path& dir, const std::string& voice,
                const ConversionLimits& limits);
  ~WorkerProcess();  // kills and reaps a worker still running
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;

  // The next report line, waiting at most `wait`; nullopt on time-out or once the worker has
  // closed its end (then eof() is true).
  std::optional<json> next_event(std::chrono::milliseconds wait);
  bool eof() const { return fd_ < 0; }
  void kill();
  // Waits for the worker to end.
  struct Exit {
    int status = 0;     // as from waitpid
    long peak_kib = 0;  // resident peak
  };
  Exit wait();

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string buffer_;
  std::optional<Exit> exit_;
};

}  // namespace orvantide::server
