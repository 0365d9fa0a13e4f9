#include "update_hook.hpp"

#include <curl/curl.h>
#include <glib.h>

namespace orvantide {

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
  };
  return std::make_unique<updater::UpdateTask>(std::move(settings), parent, std::move(hooks));
}

}  // namespace orvantide
