// The start-up benchmark's floor: the least a WebKitGTK program can do to
// show a page the way the shell does. Same data directory kind, same private
// scheme served from memory, same settings and policies, same first-paint
// probe; one small page instead of the interface, and nothing else.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <exception>
#include <string_view>

#include "data_dir.hpp"
#include "first_paint.hpp"
#include "webview.hpp"

namespace {

// The floor ends the way the shell does when it cannot start.
int fail(const char* reason) {
  std::fprintf(stderr, "Running the floor failed: %s\n", reason);
  return 101;
}

constexpr std::string_view kPage = R"HTML(<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>Floor</title>
<style>html,body{height:100%;margin:0;font-family:sans-serif}#app{padding:2rem}</style></head>
<body><div id="app"><h1>Floor</h1><p>A static page for the start-up benchmark.</p></div></body>
</html>
)HTML";

}  // namespace

int main() {
  using namespace orvantide;
  try {
    if (!gtk_init_check(nullptr, nullptr)) return fail("could not open the display");
    Result<std::string> data_dir = prepare_data_dir("com.orvantide.floor");
    if (!data_dir) return fail(data_dir.error().message.c_str());

    GRef<WebKitWebContext> context = webview::make_context(*data_dir);
    webview::register_private_scheme(
        context.get(), "orvantide", [](const char*) -> webview::SchemeReply {
          return webview::SchemeResponse{{kPage.begin(), kPage.end()}, "text/html"};
        });
    GRef<WebKitSettings> settings = webview::make_settings(false);
    GRef<WebKitWebsitePolicies> policies = webview::make_policies();
    g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
    webview::install_first_paint_probe(content);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    WebKitWebView* view =
        webview::make_view({context.get(), settings.get(), policies.get(), content});
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    webkit_web_view_load_uri(view, "orvantide://localhost/");
    gtk_widget_show_all(window);

    gtk_main();
    return 0;
  } catch (const std::exception& error) {
    return fail(error.what());
  }
}
