#include "webview.hpp"

#include <utility>

namespace orvantide::webview {
namespace {

GQuark scheme_error_quark() { return g_quark_from_static_string("orvantide-scheme-error-quark"); }

void finish(WebKitURISchemeRequest* request, SchemeReply reply) {
  if (!reply) {
    g_autoptr(GError) error =
        g_error_new_literal(scheme_error_quark(), 0, reply.error().message.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  // One stream over the whole buffer; the bytes own the vector so nothing
  // is copied.
  auto* body = new std::vector<std::uint8_t>(std::move(reply->body));
  g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(
      body->data(), body->size(),
      [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, body);
  gsize size = g_bytes_get_size(bytes);
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), reply->mime.c_str());
}

bool has_gpu_render_node() {
  g_autoptr(GDir) dir = g_dir_open("/dev/dri", 0, nullptr);
  if (!dir) return false;
  while (const gchar* name = g_dir_read_name(dir)) {
    if (g_str_has_prefix(name, "renderD")) return true;
  }
  return false;
}

}  // namespace

GRef<WebKitWebContext> make_context(const std::string& data_dir) {
  // Without a GPU, GL runs on the CPU and every new kind of shape costs a
  // shader compile when first painted (a rounded border: tens of ms).
  // Painting tiles on the CPU directly is faster there; compositing stays.
  // The web processes inherit the setting; a value set by the user wins.
  if (!has_gpu_render_node()) g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  g_autofree gchar* cache_dir = g_build_filename(data_dir.c_str(), "cache", nullptr);
  g_autoptr(WebKitWebsiteDataManager) manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir, nullptr);

  g_autofree gchar* cookies = g_build_filename(data_dir.c_str(), "cookies.sqlite", nullptr);
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(manager), cookies,
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

  return GRef<WebKitWebContext>(webkit_web_context_new_with_website_data_manager(manager));
}

void register_private_scheme(WebKitWebContext* context, std::string_view scheme,
                             SchemeHandler handler) {
  std::string name(scheme);
  auto* owned = new SchemeHandler(std::move(handler));
  webkit_web_context_register_uri_scheme(
      context, name.c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) {
        auto& answer = *static_cast<SchemeHandler*>(data);
        finish(request, answer(webkit_uri_scheme_request_get_uri(request)));
      },
      owned, [](gpointer data) { delete static_cast<SchemeHandler*>(data); });
  // Without these, newer WebKit skips the handler for top-level loads and
  // the page would not be a secure context.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
}

GRef<WebKitSettings> make_settings(bool developer_extras) {
  GRef<WebKitSettings> owned(webkit_settings_new());
  WebKitSettings* settings = owned.get();
  webkit_settings_set_enable_webaudio(settings, TRUE);
  webkit_settings_set_enable_webgl(settings, TRUE);
  webkit_settings_set_enable_page_cache(settings, TRUE);
  // This WebKit no longer has the offline cache; asking for it is kept for
  // older releases, without the warning it now prints on every start.
  guint quiet = g_log_set_handler(
      nullptr, GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_FLAG_FATAL),
      [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  webkit_settings_set_enable_offline_web_application_cache(settings, TRUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_log_remove_handler(nullptr, quiet);
  webkit_settings_set_enable_developer_extras(settings, developer_extras);
  return owned;
}

GRef<WebKitWebsitePolicies> make_policies() {
  return GRef<WebKitWebsitePolicies>(
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
}

WebKitWebView* make_view(const ViewParts& parts, bool controlled_by_automation) {
  return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,                                     //
                                      "web-context", parts.context,                             //
                                      "settings", parts.settings,                               //
                                      "website-policies", parts.policies,                       //
                                      "user-content-manager", parts.content,                    //
                                      "is-controlled-by-automation", controlled_by_automation,  //
                                      nullptr));
}

}  // namespace orvantide::webview
