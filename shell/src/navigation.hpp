// The web view's navigation policy: the interface's own pages load in it,
// links out open in the desktop's default handler, and nothing else takes
// the interface's place in the main frame. The decisions themselves are in
// link_routing.hpp; this is their connection to WebKit.
#pragma once

#include <webkit2/webkit2.h>

namespace orvantide {

void attach_navigation_policy(WebKitWebView* view);

}  // namespace orvantide
