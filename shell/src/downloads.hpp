// Files the page saves (an <a download> link to a blob it made) go to the
// user's download folder under a free name; an existing file is never
// replaced. The page hears how each one ended through bridge events.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <orvantide/result.hpp>

#include "gref.hpp"

namespace orvantide {

// {"path": <absolute path>, "name": <file name>}
inline constexpr std::string_view kDownloadFinished = "orvantide://download-finished";
// {"name": <suggested name>, "error": <message>}
inline constexpr std::string_view kDownloadFailed = "orvantide://download-failed";

// The file name for a suggested one: no path separators or control
// characters, no leading dots, never empty ("download"), at most 255 bytes.
// `copy` > 0 numbers it before the extension: "notes (2).txt".
std::string download_file_name(std::string_view suggested, unsigned copy);

// Whether a download was made by the interface itself: its own files on the
// private origin and blobs it created there. Everything else (data: URLs,
// whose maker cannot be told, web addresses, blobs of other origins) is not.
bool is_own_download(std::string_view uri, std::string_view origin);

// The XDG download folder, $HOME/Downloads when none is set.
std::string user_download_dir();

// A download in progress: WebKit writes `file` inside a private folder in
// the download folder, so it never touches the user's files (on failure it
// deletes the destination it was given, even one it did not create).
struct Staging {
  std::string dir;        // the download folder
  std::string folder;     // private, inside `dir`
  std::string file;       // where WebKit writes
  std::string suggested;  // as the page or WebKit gave it
};

// Makes `dir` (with parents) and the private folder. The error names the
// folder and the system's reason.
Result<Staging> stage_download(const std::string& dir, std::string_view suggested);

enum class PlaceMode {
  RenameNoReplace,  // renameat2(RENAME_NOREPLACE)
  ClaimThenRename,  // O_EXCL placeholder, then rename over it
};

struct Placed {
  std::string path;
  std::string name;
};

// Moves the finished file into the download folder under the first free
// name of name, "name (1)", "name (2)", ... Taking a name is atomic, so a
// file that appears meanwhile (another download of the same name) is never
// replaced. Falls back to ClaimThenRename on file systems without
// RENAME_NOREPLACE. The error names the file, the folder and the reason.
Result<Placed> place_download(const Staging& staging, PlaceMode mode = PlaceMode::RenameNoReplace);

// Removes the private folder and anything left in it (partial data).
void discard_staging(const Staging& staging);

class DownloadManager {
 public:
  // Called with the event name and its JSON payload.
  using Emit = std::function<void(std::string_view event, const std::string& payload_json)>;

  // `origin` is the interface's own origin, e.g. "orvantide://localhost".
  DownloadManager(Emit emit, std::string origin);
  ~DownloadManager();
  DownloadManager(const DownloadManager&) = delete;
  DownloadManager& operator=(const DownloadManager&) = delete;

  void attach(WebKitWebContext* context);

  // Stops taking downloads, cancels those still running and removes their
  // partial data. Call while the context is still alive.
  void cancel_all();

 private:
  struct Job;

  static void on_started(WebKitWebContext*, WebKitDownload*, gpointer);
  static gboolean on_decide_destination(WebKitDownload*, const gchar*, gpointer);
  static void on_failed(WebKitDownload*, GError*, gpointer);
  static void on_finished(WebKitDownload*, gpointer);

  void fail(Job& job, const std::string& message);
  void end(Job& job);

  Emit emit_;
  std::string origin_;
  WebKitWebContext* context_ = nullptr;
  gulong started_handler_ = 0;
  std::map<WebKitDownload*, std::unique_ptr<Job>> jobs_;
};

}  // namespace orvantide
