/*
 * Measures how long the process takes to show its interface for the first time.
 * install_first_paint_probe registers a script message handler and injects a script at document
 * start in the top frame. The script waits until #app has a child, then waits two animation frames
 * and posts a message. on_first_paint prints the elapsed time from ms_since_process_start once and
 * disconnects itself.
 */
#include "first_paint.hpp"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace orvantide::webview {
namespace {

constexpr const char* kFirstPaintHandler = "orvantideFirstPaint";

// The callback of the second requestAnimationFrame runs only after the frame begun by the first
// has been drawn, so the message follows a painted frame with #app filled.
constexpr const char* kFirstPaintScript = R"JS((function () {
  function painted() {
    requestAnimationFrame(function () {
      requestAnimationFrame(function () {
        window.webkit.messageHandlers.orvantideFirstPaint.postMessage(0);
      });
    });
  }
  function mounted() {
    var app = document.getElementById("app");
    return !!(app && app.firstChild);
  }
  if (mounted()) { painted(); return; }
  var observer = new MutationObserver(function () {
    if (mounted()) { observer.disconnect(); painted(); }
  });
  observer.observe(document, { childList: true, subtree: true });
})();
)JS";

void on_first_paint(WebKitUserContentManager* content, WebKitJavascriptResult*, gpointer) {
  std::printf("first-paint-ms %.1f\n", ms_since_process_start());
  std::fflush(stdout);
  // Once per run: a reload is not a start.
  g_signal_handlers_disconnect_by_func(content, reinterpret_cast<gpointer>(on_first_paint),
                                       nullptr);
}

}  // namespace

double ms_since_process_start() {
  // Field 22 of /proc/self/stat: start time in clock ticks after boot. The
  // comm field (2) may hold spaces, so count from its closing parenthesis.
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t paren = stat.rfind(')');
  // -1 when no closing parenthesis is found, for instance when the file could not be read.
  if (paren == std::string::npos) return -1;
  // paren + 2 skips ")" and the following space, so the stream starts at field 3, which is why the
  // loop counts i from 3.
  std::istringstream fields(stat.substr(paren + 2));
  std::string field;
  unsigned long long start_ticks = 0;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 22) start_ticks = std::stoull(field);
  }
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  double now_ms = static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
  // Both values count from boot: for example 250000 start ticks at 100 ticks per second give
  // 2,500,000 ms, subtracted from the current boot-time milliseconds.
  double start_ms =
      static_cast<double>(start_ticks) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  return now_ms - start_ms;
}

void install_first_paint_probe(WebKitUserContentManager* content) {
  webkit_user_content_manager_register_script_message_handler(content, kFirstPaintHandler);
  g_signal_connect(content, "script-message-received::orvantideFirstPaint",
                   G_CALLBACK(on_first_paint), nullptr);
  g_autoptr(WebKitUserScript) script =
      webkit_user_script_new(kFirstPaintScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
}

}  // namespace orvantide::webview
