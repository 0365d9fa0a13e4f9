#include "cover_cache.hpp"

#include <gio/gio.h>
#include <glib.h>

#include <thread>
#include <utility>

#include "updater/http.hpp"

namespace orvantide {
namespace {

constexpr long kMaxRedirects = 5;
constexpr long kHttpOk = 200;

std::string file_uri(const std::string& path) {
  g_autofree gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  return uri != nullptr ? std::string(uri) : std::string();
}

}  // namespace

std::optional<std::string> cover_file(std::string_view dir, std::string_view url) {
  if (!url.starts_with("http://") && !url.starts_with("https://")) return std::nullopt;
  g_autofree gchar* digest = g_compute_checksum_for_data(
      G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(url.data()), url.size());
  g_autofree gchar* path =
      g_build_filename(std::string(dir).c_str(), (std::string(digest) + ".img").c_str(), nullptr);
  return std::string(path);
}

struct CoverCache::Pending {
  std::weak_ptr<bool> alive;
  std::string uri;
  std::function<void(const std::string&)> done;
};

CoverCache::CoverCache(std::string dir)
    : dir_(std::move(dir)), alive_(std::make_shared<bool>(true)) {}

CoverCache::~CoverCache() = default;

void CoverCache::fetch(const std::string& url, std::function<void(const std::string& uri)> done) {
  std::optional<std::string> path = cover_file(dir_, url);
  if (!path) return;
  if (g_file_test(path->c_str(), G_FILE_TEST_IS_REGULAR)) {
    done(file_uri(*path));
    return;
  }
  auto pending = std::make_unique<Pending>(Pending{alive_, file_uri(*path), std::move(done)});
  // A short transfer on its own thread; the answer goes back to the main loop.
  std::thread([url, dir = dir_, path = *path, pending = std::move(pending)]() mutable {
    Result<updater::HttpResponse> got = updater::http_get(
        {.url = url, .headers = {"Accept: image/*"}, .max_redirects = kMaxRedirects}, {}, nullptr);
    if (!got || got->status != kHttpOk || got->body.empty()) return;
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return;
    // Written whole under a temporary name, so a reader never sees half a file.
    if (!g_file_set_contents(path.c_str(), got->body.data(), static_cast<gssize>(got->body.size()),
                             nullptr))
      return;
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          std::unique_ptr<Pending> p(static_cast<Pending*>(data));
          if (!p->alive.expired()) p->done(p->uri);
          return G_SOURCE_REMOVE;
        },
        pending.release(), nullptr);
  }).detach();
}

}  // namespace orvantide
