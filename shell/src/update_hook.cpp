#include "update_hook.hpp"

#include <curl/curl.h>
#include <glib.h>

#include <cstdint>

namespace orvantide {
namespace {

#ifdef ORVANTIDE_AUTOMATION
// Test builds only: a small cap on the archive, so the end-to-end tests can
// send a body over it without streaming hundreds of megabytes.
std::uint64_t archive_limit() {
  const char* value = g_getenv("ORVANTIDE_TEST_UPDATE_ARCHIVE_LIMIT");
  guint64 limit = 0;
  if (value == nullptr ||
      !g_ascii_string_to_unsigned(value, 10, 1, updater::kArchiveLimit, &limit, nullptr))
    return updater::kArchiveLimit;
  return limit;
}
#else
std::uint64_t archive_limit() { return updater::kArchiveLimit; }
#endif

}  // namespace

std::unique_ptr<updater::UpdateTask> start_update_check(const PackageConfig& package,
                                                        const UpdaterConfig& updater,
                                                        GtkWindow* parent,
                                                        updater::ShellHooks hooks) {
  if (!updater.active || !updater.builtin_dialog) return nullptr;
  const char* appimage = g_getenv("APPIMAGE");
  if (appimage == nullptr || *appimage == '\0') return nullptr;

  // Set here, before the thread exists: the environment is not thread-safe.
  g_setenv("SSL_CERT_FILE", "/etc/ssl/certs/ca-certificates.crt", FALSE);
  g_setenv("SSL_CERT_DIR", "/etc/ssl/certs", FALSE);
  curl_global_init(CURL_GLOBAL_DEFAULT);

  updater::FlowSettings settings{
      .product_name = package.product_name,
      .current_version = package.version,
      .endpoints = updater.endpoints,
      .pubkey = updater.pubkey,
      .appimage = std::string(appimage),
      .archive_limit = archive_limit(),
  };
  return std::make_unique<updater::UpdateTask>(std::move(settings), parent, std::move(hooks));
}

}  // namespace orvantide
