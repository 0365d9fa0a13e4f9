// The start-up measurement for benchmark builds.
#pragma once

#include <webkit2/webkit2.h>

namespace orvantide::webview {

// Milliseconds since the kernel started this process.
double ms_since_process_start();

// Once the element #app has a child and two frames have been drawn after
// that, prints "first-paint-ms <ms since process start>" on stdout.
void install_first_paint_probe(WebKitUserContentManager* content);

}  // namespace orvantide::webview
