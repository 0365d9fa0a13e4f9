// Web view plumbing shared by the program and the benchmark floor, so both
// start a web view the same way: persistent storage in a data directory, the
// private scheme answered from memory, the same settings and policies.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <orvantide/result.hpp>

#include "gref.hpp"

namespace orvantide::webview {

struct SchemeResponse {
  std::vector<std::uint8_t> body;
  std::string mime;
};

// A failure becomes the load's error, with the Error's message.
using SchemeReply = Result<SchemeResponse>;

using SchemeHandler = std::function<SchemeReply(const char* uri)>;

// A web context whose local storage, cookies (SQLite) and caches live in
// `data_dir` (which must exist).
GRef<WebKitWebContext> make_context(const std::string& data_dir);

// Answers every request on `scheme` with `handler`, on the GUI thread, and
// registers the scheme as secure and CORS-enabled.
void register_private_scheme(WebKitWebContext* context, std::string_view scheme,
                             SchemeHandler handler);

// Web Audio, WebGL, page cache and the offline application cache on.
GRef<WebKitSettings> make_settings(bool developer_extras);

// Media may start without a user gesture: the player moves to the next
// chapter on its own.
GRef<WebKitWebsitePolicies> make_policies();

struct ViewParts {
  WebKitWebContext* context;
  WebKitSettings* settings;
  WebKitWebsitePolicies* policies;
  WebKitUserContentManager* content;
};

// A new (floating) web view made of `parts`.
WebKitWebView* make_view(const ViewParts& parts, bool controlled_by_automation = false);

}  // namespace orvantide::webview
