/*
 * Keeps remote covers as local files named by the SHA-256 of their address, and fetches missing
 * ones on a thread per fetch. Each thread downloads the cover, writes it whole, then passes a
 * heap-allocated Pending to the GLib main loop through an idle source. The callback there runs
 * `done` only while the cache's alive_ token still has its owner, so a cache destroyed before the
 * idle source fires drops the call. Threads that have ended are joined on the next fetch; the
 * destructor raises the shared cancel flag and joins the rest.
 */
#include "cover_cache.hpp"

#include <gio/gio.h>
#include <glib.h>

#include <utility>

#include "updater/http.hpp"

namespace orvantide {
namespace {

constexpr long kMaxRedirects = 5;
constexpr long kHttpOk = 200;

std::string file_uri(const std::string& path) {
  // g_filename_to_uri fails on a relative path or an unconvertible name; the result is then an
  // empty string.
  g_autofree gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  return uri != nullptr ? std::string(uri) : std::string();
}

}  // namespace

std::optional<std::string> cover_file(std::string_view dir, std::string_view url) {
  if (!url.starts_with("http://") && !url.starts_with("https://")) return std::nullopt;
  // The hex digest is 64 characters, so every address, however long or odd, gives a name of 64
  // characters plus ".img", and the same address always gives the same file.
  g_autofree gchar* digest = g_compute_checksum_for_data(
      G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(url.data()), url.size());
  g_autofree gchar* path =
      g_build_filename(std::string(dir).c_str(), (std::string(digest) + ".img").c_str(), nullptr);
  return std::string(path);
}

struct CoverCache::Pending {
  // Expires once the CoverCache, the only owner of alive_, is destroyed; read on the main loop
  // before calling `done`.
  std::weak_ptr<bool> alive;
  std::string uri;
  std::function<void(const std::string&)> done;
};

CoverCache::CoverCache(std::string dir, CoverLimits limits)
    : dir_(std::move(dir)), limits_(limits), alive_(std::make_shared<bool>(true)) {}

CoverCache::~CoverCache() {
  // Raised before joining so http_get in each thread sees it and returns early; otherwise the
  // destructor could wait for a full timeout.
  cancelled_ = true;
  for (Fetch& f : fetches_) f.thread.join();
}

void CoverCache::fetch(const std::string& url, std::function<void(const std::string& uri)> done) {
  std::optional<std::string> path = cover_file(dir_, url);
  if (!path) return;
  // A cached cover is answered before fetch() returns, with no thread started.
  if (g_file_test(path->c_str(), G_FILE_TEST_IS_REGULAR)) {
    done(file_uri(*path));
    return;
  }
  // Threads of fetches that have ended are joined here rather than left behind.
  fetches_.remove_if([](Fetch& f) {
    // `finished` is set as a thread's last act, so joining a finished one here does not wait on a
    // transfer.
    if (!f.finished->load()) return false;
    f.thread.join();
    return true;
  });

  // Owned by the thread's lambda until handed to the idle source; on any failure it is freed with
  // the lambda and `done` is never called.
  auto pending = std::make_unique<Pending>(Pending{alive_, file_uri(*path), std::move(done)});
  // Plain http is allowed because cover_file() accepts http addresses too; a body past max_bytes
  // is not kept.
  updater::HttpRequest request{.url = url,
                               .headers = {"Accept: image/*"},
                               .max_redirects = kMaxRedirects,
                               .max_bytes = limits_.max_bytes,
                               .allow_http = true,
                               .timeout_seconds = limits_.timeout_seconds};
  // Shared between the list entry and the thread, since either may outlive the other's view of it.
  auto finished = std::make_shared<std::atomic<bool>>(false);
  // A short transfer on its own thread; the answer goes back to the main loop.
  std::thread thread([request = std::move(request), dir = dir_, path = *path,
                      pending = std::move(pending), cancelled = &cancelled_, finished]() mutable {
    // Nothing thrown here may end the program.
    try {
      // The pointer to cancelled_ stays valid for the thread's life because the destructor joins
      // every thread before the member is destroyed.
      Result<updater::HttpResponse> got = updater::http_get(request, {}, cancelled);
      if (got && got->status == kHttpOk && !got->body.empty() &&
          g_mkdir_with_parents(dir.c_str(), 0700) == 0 &&
          // Written whole under a temporary name, so a reader never sees half a file.
          g_file_set_contents(path.c_str(), got->body.data(), static_cast<gssize>(got->body.size()),
                              nullptr)) {
        // The destroy notify deletes the Pending after the callback runs, and also if the source
        // is removed without running.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
              auto* p = static_cast<Pending*>(data);
              // With the cache gone, `done` is skipped, but the destroy notify still frees the
              // Pending.
              if (!p->alive.expired()) p->done(p->uri);
              return G_SOURCE_REMOVE;
            },
            pending.release(), [](gpointer data) { delete static_cast<Pending*>(data); });
      }
    } catch (...) {
    }
    *finished = true;
  });
  // The thread may already have finished by now; the entry is reaped on a later fetch or in the
  // destructor.
  fetches_.push_back({std::move(thread), std::move(finished)});
}

}  // namespace orvantide
