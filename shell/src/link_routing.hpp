// Where a navigation goes: the interface's own pages stay in the web view,
// links out (web sites, mail, phone) open in the desktop's default handler.
#pragma once

#include <string_view>

namespace orvantide {

enum class LinkRoute {
  InApp,     // load in the web view
  External,  // ignore in the web view, hand to the desktop
  Blocked,   // ignore entirely (local files, script URLs, junk)
};

// `private_scheme` is the scheme the interface is served on.
LinkRoute route_link(std::string_view uri, std::string_view private_scheme);

enum class NavigationKind {
  Navigation,  // in this window, in the main frame or in a frame of the page
  NewWindow,   // target=_blank, window.open
};

enum class NavigationVerdict { Load, Ignore, OpenOutside };

// The decision taken before a navigation starts. WebKit does not say here
// which frame is navigating, so a web address that is neither clicked nor
// submitted loads (it may be a frame of the page); a main-frame navigation
// is then caught by decide_main_frame_load() when its response arrives.
NavigationVerdict decide_navigation(std::string_view uri, std::string_view private_scheme,
                                    NavigationKind kind, bool clicked_or_submitted);

// The decision for a main-frame load of `uri`, once WebKit can tell it is
// one: only the interface's own pages may replace the interface.
NavigationVerdict decide_main_frame_load(std::string_view uri, std::string_view private_scheme);

}  // namespace orvantide
