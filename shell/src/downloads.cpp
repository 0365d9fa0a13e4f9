/*
 * Saves the files the web view downloads into the user's download folder, and refuses downloads
 * the interface did not start. DownloadManager listens for the context's "download-started" and
 * keeps one Job per WebKitDownload, keyed by it in jobs_. An accepted download is written into a
 * private hidden staging folder inside the download folder; on "finished", place_download() moves
 * it to the first free name ("name.ext", then "name (1).ext" and so on) without replacing any
 * file, and the page hears kDownloadFinished or kDownloadFailed with a JSON payload. The staging
 * folder is then removed and the Job erased.
 */
#include "downloads.hpp"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "bridge.hpp"

namespace orvantide {
namespace {

constexpr std::size_t kMaxNameBytes = 255;  // NAME_MAX on Linux file systems
// A longer "extension" is more likely a dotted title than a file type.
constexpr std::size_t kMaxExtensionBytes = 16;
// Copies 0 to 1000 are tried, so 1001 names in all before giving up.
constexpr unsigned kMaxCopies = 1000;
constexpr std::string_view kStagingPrefix = ".orvantide-download-";
constexpr std::size_t kMaxLoggedUri = 200;

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         g_ascii_strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

std::string join_path(const std::string& dir, const std::string& name) {
  g_autofree gchar* joined = g_build_filename(dir.c_str(), name.c_str(), nullptr);
  return std::string(joined);
}

enum class Take { Taken, Exists, Unsupported, Failed };

// Moves `from` to `to` only if `to` does not exist yet. renameat2 with RENAME_NOREPLACE does it in
// one atomic step; Unsupported means the kernel or file system lacks that flag and the caller
// should retry with ClaimThenRename. O_NOFOLLOW refuses a symbolic link as the last part of `to`.
Take take_name(const std::string& from, const std::string& to, PlaceMode mode, int& err) {
  if (mode == PlaceMode::RenameNoReplace) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
      return Take::Taken;
    err = errno;
    if (err == EEXIST) return Take::Exists;
    if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) return Take::Unsupported;
    return Take::Failed;
  }
  // O_EXCL makes the claim atomic; the rename then only replaces our own
  // empty placeholder.
  int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    err = errno;
    return err == EEXIST ? Take::Exists : Take::Failed;
  }
  close(fd);
  if (rename(from.c_str(), to.c_str()) == 0) return Take::Taken;
  err = errno;
  // The placeholder is removed so a failed move leaves no empty file; `err` already holds rename's
  // errno, which g_unlink could change.
  g_unlink(to.c_str());
  return Take::Failed;
}

// json_string escapes the texts, so a name with quotes or control bytes still gives valid JSON.
std::string failed_payload(const std::string& name, const std::string& error) {
  return "{\"name\":" + bridge::json_string(name) + ",\"error\":" + bridge::json_string(error) +
         "}";
}

std::string finished_payload(const Placed& placed) {
  return "{\"path\":" + bridge::json_string(placed.path) +
         ",\"name\":" + bridge::json_string(placed.name) + "}";
}

}  // namespace

// Example: "../a/b.tar.gz" with copy 2 becomes ".._a_b.tar.gz" after replacing separators,
// "_a_b.tar.gz" after trimming, splits into "_a_b.tar" and ".gz", and gives "_a_b.tar (2).gz".
std::string download_file_name(std::string_view suggested, unsigned copy) {
  // Control bytes and separators are single bytes in UTF-8, so this is
  // safe before the text is made valid.
  std::string raw(suggested);
  for (char& c : raw) {
    auto b = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || b < 0x20 || b == 0x7f) c = '_';
  }
  // Invalid UTF-8 sequences become U+FFFD here, after the bytewise replacement above.
  g_autofree gchar* valid = g_utf8_make_valid(raw.data(), static_cast<gssize>(raw.size()));
  std::string name(valid);

  // No hidden files, no "." or "..", no names that end in dots or blanks.
  std::size_t first = name.find_first_not_of(". ");
  std::size_t last = name.find_last_not_of(". ");
  // When `first` is found, `last` is too, so the length is never computed from npos.
  name = first == std::string::npos ? std::string() : name.substr(first, last - first + 1);
  if (name.empty()) name = "download";

  std::string stem = name;
  std::string extension;
  std::size_t dot = name.rfind('.');
  // The size counts the dot: "song.mp3" gives 4 and splits; a last dot more than 16 bytes from the
  // end leaves the whole name as stem. Leading dots are gone, so `dot` is never 0 and the stem is
  // never empty.
  if (dot != std::string::npos && name.size() - dot <= kMaxExtensionBytes) {
    stem = name.substr(0, dot);
    extension = name.substr(dot);
  }
  std::string suffix = copy == 0 ? std::string() : " (" + std::to_string(copy) + ")";

  // The extension is at most 16 bytes and the suffix at most 7 (" (1000)"), so `room` is at least
  // 232 and cannot wrap.
  std::size_t room = kMaxNameBytes - suffix.size() - extension.size();
  if (stem.size() > room) {
    std::size_t cut = room;
    // Back to the start of a character.
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem.resize(cut);
  }
  return stem + suffix + extension;
}

// The origin must be followed by "/", so a host that merely begins with the origin's host text
// does not match; blob: addresses the interface made carry its origin after "blob:".
bool is_own_download(std::string_view uri, std::string_view origin) {
  std::string own = std::string(origin) + "/";
  return starts_with_ascii_ci(uri, own) || starts_with_ascii_ci(uri, "blob:" + own);
}

std::string user_download_dir() {
  // May be null or empty when no download folder is set up, hence the fallback to ~/Downloads.
  // g_canonicalize_filename only tidies the text (".", "..", doubled slashes); it does not touch
  // the disk.
  const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  std::string dir =
      special != nullptr && *special != '\0' ? special : join_path(g_get_home_dir(), "Downloads");
  g_autofree gchar* canonical = g_canonicalize_filename(dir.c_str(), nullptr);
  return std::string(canonical);
}

Result<Staging> stage_download(const std::string& dir, std::string_view suggested) {
  Staging staging;
  staging.dir = dir;
  staging.suggested = std::string(suggested);
  if (g_mkdir_with_parents(dir.c_str(), 0755) != 0) {
    int err = errno;
    return Error{"could not create the download folder " + dir + ": " + g_strerror(err)};
  }
  // g_mkdtemp_full rewrites the XXXXXX in place, so it needs a writable, NUL-terminated buffer.
  // The leading dot keeps the folder hidden in ordinary listings.
  std::string pattern = join_path(dir, std::string(kStagingPrefix) + "XXXXXX");
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (g_mkdtemp_full(buffer.data(), 0700) == nullptr) {
    int err = errno;
    return Error{"could not write in the download folder " + dir + ": " + g_strerror(err)};
  }
  staging.folder = buffer.data();
  // Staged under the plain name; numbered copies are only chosen when the file is placed.
  staging.file = join_path(staging.folder, download_file_name(suggested, 0));
  return staging;
}

Result<Placed> place_download(const Staging& staging, PlaceMode mode) {
  for (unsigned copy = 0; copy <= kMaxCopies; ++copy) {
    Placed placed;
    placed.name = download_file_name(staging.suggested, copy);
    placed.path = join_path(staging.dir, placed.name);
    int err = 0;
    Take result = take_name(staging.file, placed.path, mode, err);
    // The fallback sticks: `mode` is a local copy, so later copies go straight to ClaimThenRename.
    if (result == Take::Unsupported) {
      mode = PlaceMode::ClaimThenRename;
      result = take_name(staging.file, placed.path, mode, err);
    }
    switch (result) {
      case Take::Taken:
        return placed;
      case Take::Exists:
        continue;
      case Take::Unsupported:
      // ClaimThenRename never reports Unsupported, so after the fallback only Failed can reach
      // here.
      case Take::Failed:
        return Error{"could not save " + placed.name + " in " + staging.dir + ": " +
                     g_strerror(err)};
    }
  }
  // Reached only when all 1001 names already exist.
  return Error{"no free file name for " + download_file_name(staging.suggested, 0) + " in " +
               staging.dir};
}

void discard_staging(const Staging& staging) {
  // An empty folder means staging never got that far; there is nothing to remove.
  if (staging.folder.empty()) return;
  // Only WebKit's own files (the destination and its partial data) are in
  // here: the folder is ours alone.
  if (g_autoptr(GDir) dir = g_dir_open(staging.folder.c_str(), 0, nullptr)) {
    while (const gchar* entry = g_dir_read_name(dir))
      g_unlink(join_path(staging.folder, entry).c_str());
  }
  // Removed only after its entries; a second call for the same staging finds nothing left.
  g_rmdir(staging.folder.c_str());
}

struct DownloadManager::Job {
  // The static signal callbacks receive only the Job, and reach the manager through this pointer.
  DownloadManager* owner = nullptr;
  GRef<WebKitDownload> download;
  // `refused` marks a download from outside the interface; `failed` makes sure a download is
  // reported as failed at most once.
  bool refused = false;
  bool failed = false;
  std::string suggested;
  std::string own_error;  // why we cancelled it ourselves
  std::optional<Staging> staging;
};

DownloadManager::DownloadManager(Emit emit, std::string origin)
    : emit_(std::move(emit)), origin_(std::move(origin)) {}

DownloadManager::~DownloadManager() { cancel_all(); }

void DownloadManager::attach(WebKitWebContext* context) {
  context_ = context;
  started_handler_ = g_signal_connect(context, "download-started", G_CALLBACK(on_started), this);
}

// The context signal goes first so no new Job arrives during cancelling. Each download's handlers
// are disconnected before webkit_download_cancel, because cancelling may emit signals at once and
// the Jobs in `jobs` are destroyed when this function returns.
void DownloadManager::cancel_all() {
  if (context_ != nullptr && started_handler_ != 0)
    g_signal_handler_disconnect(context_, started_handler_);
  context_ = nullptr;
  started_handler_ = 0;
  auto jobs = std::move(jobs_);
  // A moved-from map is in an unspecified state; clear() makes it certainly empty.
  jobs_.clear();
  for (auto& [download, job] : jobs) {
    g_signal_handlers_disconnect_by_data(download, job.get());
    webkit_download_cancel(download);
    if (job->staging) discard_staging(*job->staging);
  }
}

void DownloadManager::on_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* self = static_cast<DownloadManager*>(data);
  auto job = std::make_unique<Job>();
  job->owner = self;
  job->download = retain(download);
  // Connected before the origin check so a refused download also reaches on_finished, which erases
  // its Job.
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), job.get());
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), job.get());
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), job.get());
  // The reference survives the move into jobs_, since moving the unique_ptr keeps the Job's
  // address; it is not used after the cancel below, which may erase the Job.
  Job& started = *job;
  self->jobs_[download] = std::move(job);

  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  std::string_view address = uri != nullptr ? uri : "";
  // Accepted only with a web view and an address on the interface's origin; a download with no web
  // view is refused.
  if (webkit_download_get_web_view(download) != nullptr && is_own_download(address, self->origin_))
    return;
  // Only the interface saves files; a frame of another site (or a data:
  // URL, whose maker cannot be told) does not get to drop files on the
  // desktop. Nothing for the page to hear about: it did not ask.
  started.refused = true;
  std::string shown(address.substr(0, kMaxLoggedUri));
  std::fprintf(stderr, "Refused a download the interface did not start: %s\n", shown.c_str());
  webkit_download_cancel(download);  // may end the job at once
}

gboolean DownloadManager::on_decide_destination(WebKitDownload* download, const gchar* suggested,
                                                gpointer data) {
  Job& job = *static_cast<Job*>(data);
  // WebKit may still ask for a destination after the cancel in on_started; returning TRUE claims
  // the decision without setting one.
  if (job.refused) {
    // Handled without a destination: nothing is written.
    webkit_download_cancel(download);
    return TRUE;
  }
  job.suggested = suggested != nullptr ? suggested : "";
  Result<Staging> staging = stage_download(user_download_dir(), job.suggested);
  if (!staging) {
    job.own_error = staging.error().message;
    webkit_download_cancel(download);
    return TRUE;
  }
  job.staging = std::move(*staging);
  // The staging file is new, so an existing file there would not be WebKit's to replace.
  webkit_download_set_allow_overwrite(download, FALSE);
  g_autofree gchar* destination = g_filename_to_uri(job.staging->file.c_str(), nullptr, nullptr);
  webkit_download_set_destination(download, destination);
  return TRUE;
}

void DownloadManager::on_failed(WebKitDownload* download, GError* error, gpointer data) {
  Job& job = *static_cast<Job*>(data);
  // Our own cancel after an error in on_decide_destination also ends here; the flag stops a second
  // report.
  if (job.failed) return;
  job.failed = true;
  if (job.staging) discard_staging(*job.staging);
  if (job.refused) return;
  if (job.suggested.empty()) {
    // Failed before a destination was asked for (a revoked blob).
    WebKitURIResponse* response = webkit_download_get_response(download);
    const char* name =
        response != nullptr ? webkit_uri_response_get_suggested_filename(response) : nullptr;
    if (name != nullptr) job.suggested = name;
  }
  // When the shell cancelled the download itself, its own reason is more useful than WebKit's
  // cancellation message.
  std::string message = job.own_error;
  if (message.empty() && error != nullptr && error->message != nullptr && *error->message != '\0') {
    message = error->message;
  }
  if (message.empty()) {
    message = "the download failed";
    // With an error but no message this gives "the download failed (<domain> <code>)".
    if (error != nullptr)
      message += std::string(" (") + g_quark_to_string(error->domain) + " " +
                 std::to_string(error->code) + ")";
  }
  job.owner->fail(job, message);
}

// WebKit ends every download with this signal, also after "failed".
void DownloadManager::on_finished(WebKitDownload*, gpointer data) {
  Job& job = *static_cast<Job*>(data);
  DownloadManager* self = job.owner;
  // Only a download that neither failed nor was refused is placed; failures were already reported.
  if (!job.failed && !job.refused) {
    if (!job.staging) {
      self->fail(job, "the download had no destination");
    } else {
      Result<Placed> placed = place_download(*job.staging);
      if (placed) {
        self->emit_(kDownloadFinished, finished_payload(*placed));
      } else {
        self->fail(job, placed.error().message);
      }
    }
  }
  // After a successful move the staging folder holds at most WebKit's leftovers; it is removed on
  // every path.
  if (job.staging) discard_staging(*job.staging);
  // Must come last: end() destroys `job`, and neither `job` nor its staging may be used after it.
  self->end(job);
}

void DownloadManager::fail(Job& job, const std::string& message) {
  job.failed = true;
  // The suggested name may be empty when WebKit never named the file.
  std::fprintf(stderr, "Download of %s failed: %s\n", job.suggested.c_str(), message.c_str());
  emit_(kDownloadFailed, failed_payload(job.suggested, message));
}

void DownloadManager::end(Job& job) {
  WebKitDownload* download = job.download.get();
  // Disconnected before erasing, so no later signal reaches a freed Job.
  g_signal_handlers_disconnect_by_data(download, &job);
  jobs_.erase(download);  // destroys `job` and lets go of the download
}

}  // namespace orvantide
