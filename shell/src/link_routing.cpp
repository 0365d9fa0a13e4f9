#include "link_routing.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace orvantide {
namespace {

// RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
std::string scheme_of(std::string_view uri) {
  std::size_t colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(uri[i]);
    bool ok = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) return {};
    scheme += static_cast<char>(std::tolower(c));
  }
  return scheme;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

LinkRoute route_link(std::string_view uri, std::string_view private_scheme) {
  std::string scheme = scheme_of(uri);
  if (scheme.empty()) return LinkRoute::Blocked;
  if (iequals(scheme, private_scheme)) return LinkRoute::InApp;
  // Documents the page makes itself (blank frames, blob and data previews).
  static constexpr std::array<std::string_view, 3> kInPage = {"about", "blob", "data"};
  if (std::find(kInPage.begin(), kInPage.end(), scheme) != kInPage.end()) return LinkRoute::InApp;
  // Never hand local files or script URLs to another program.
  static constexpr std::array<std::string_view, 3> kNever = {"file", "javascript", "vbscript"};
  if (std::find(kNever.begin(), kNever.end(), scheme) != kNever.end()) return LinkRoute::Blocked;
  return LinkRoute::External;
}

NavigationVerdict decide_navigation(std::string_view uri, std::string_view private_scheme,
                                    NavigationKind kind, bool clicked_or_submitted) {
  switch (route_link(uri, private_scheme)) {
    case LinkRoute::Blocked:
      return NavigationVerdict::Ignore;
    case LinkRoute::InApp:
      // One window only: the page never opens another one of its own.
      return kind == NavigationKind::NewWindow ? NavigationVerdict::Ignore
                                               : NavigationVerdict::Load;
    case LinkRoute::External:
      break;
  }
  if (kind == NavigationKind::NewWindow || clicked_or_submitted)
    return NavigationVerdict::OpenOutside;
  std::string scheme = scheme_of(uri);
  // Frames only ever load web pages; anything else is meant for the desktop.
  if (scheme != "http" && scheme != "https") return NavigationVerdict::OpenOutside;
  return NavigationVerdict::Load;
}

NavigationVerdict decide_main_frame_load(std::string_view uri, std::string_view private_scheme) {
  std::string scheme = scheme_of(uri);
  // about:blank is where a fresh view starts (automation sessions open one).
  if (iequals(scheme, private_scheme) || scheme == "about") return NavigationVerdict::Load;
  // Blob and data documents belong in frames, not in place of the interface.
  return route_link(uri, private_scheme) == LinkRoute::External ? NavigationVerdict::OpenOutside
                                                                : NavigationVerdict::Ignore;
}

}  // namespace orvantide
