#include "link_routing.hpp"

#include <gtest/gtest.h>

namespace orvantide {
namespace {

constexpr std::string_view kScheme = "orvantide";

TEST(LinkRouting, ClassifiesAddresses) {
  struct Case {
    const char* uri;
    LinkRoute route;
  };
  const Case cases[] = {
      // The interface's own pages, including reloads at a route.
      {"orvantide://localhost/", LinkRoute::InApp},
      {"orvantide://localhost/readalong/a1/c2?x=1#w", LinkRoute::InApp},
      {"ORVANTIDE://localhost/home", LinkRoute::InApp},
      // Documents the page makes itself.
      {"about:blank", LinkRoute::InApp},
      {"blob:orvantide://localhost/6a1f", LinkRoute::InApp},
      {"data:text/plain,hi", LinkRoute::InApp},
      // Links out.
      {"https://www.orvantide.com/password-reset", LinkRoute::External},
      {"http://example.org/terms", LinkRoute::External},
      {"HTTPS://example.org/", LinkRoute::External},
      {"mailto:support@orvantide.com?subject=Help", LinkRoute::External},
      {"tel:+15551234", LinkRoute::External},
      // A look-alike of the private scheme is not the private scheme.
      {"orvantide-x://localhost/", LinkRoute::External},
      // Never handed to another program.
      {"file:///etc/passwd", LinkRoute::Blocked},
      {"javascript:alert(1)", LinkRoute::Blocked},
      {"", LinkRoute::Blocked},
      {"/relative/path", LinkRoute::Blocked},
      {"1http://x", LinkRoute::Blocked},
  };
  for (const Case& c : cases) EXPECT_EQ(route_link(c.uri, kScheme), c.route) << c.uri;
}

TEST(LinkRouting, DecidesBeforeANavigationStarts) {
  using K = NavigationKind;
  using V = NavigationVerdict;
  struct Case {
    const char* uri;
    K kind;
    bool clicked;
    V verdict;
  };
  const Case cases[] = {
      {"orvantide://localhost/home", K::Navigation, true, V::Load},
      {"orvantide://localhost/home", K::Navigation, false, V::Load},
      {"about:blank", K::Navigation, false, V::Load},  // a frame of the page
      // A clicked link or a submitted form leaves for the desktop.
      {"https://www.orvantide.com/", K::Navigation, true, V::OpenOutside},
      {"mailto:support@orvantide.com", K::Navigation, true, V::OpenOutside},
      // Script or frame loads of web pages load; the main frame is caught later.
      {"https://widget.example.org/frame", K::Navigation, false, V::Load},
      // Mail and phone links never load in a frame.
      {"mailto:support@orvantide.com", K::Navigation, false, V::OpenOutside},
      // target=_blank and window.open: never a second window.
      {"https://example.org/", K::NewWindow, true, V::OpenOutside},
      {"https://example.org/", K::NewWindow, false, V::OpenOutside},
      {"orvantide://localhost/plan", K::NewWindow, true, V::Ignore},
      {"file:///etc/passwd", K::Navigation, true, V::Ignore},
      {"file:///etc/passwd", K::NewWindow, true, V::Ignore},
      {"javascript:void(0)", K::Navigation, true, V::Ignore},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decide_navigation(c.uri, kScheme, c.kind, c.clicked), c.verdict)
        << c.uri << (c.kind == K::NewWindow ? " (new window)" : "")
        << (c.clicked ? " (clicked)" : "");
  }
}

TEST(LinkRouting, OnlyTheInterfaceReplacesTheInterface) {
  struct Case {
    const char* uri;
    NavigationVerdict verdict;
  };
  const Case cases[] = {
      {"orvantide://localhost/", NavigationVerdict::Load},
      {"orvantide://localhost/readalong/1/2", NavigationVerdict::Load},
      {"about:blank", NavigationVerdict::Load},
      {"https://example.org/assigned", NavigationVerdict::OpenOutside},
      {"http://127.0.0.1:8787/", NavigationVerdict::OpenOutside},
      {"blob:orvantide://localhost/6a1f", NavigationVerdict::Ignore},
      {"data:text/html,<p>x</p>", NavigationVerdict::Ignore},
      {"file:///etc/passwd", NavigationVerdict::Ignore},
  };
  for (const Case& c : cases) EXPECT_EQ(decide_main_frame_load(c.uri, kScheme), c.verdict) << c.uri;
}

}  // namespace
}  // namespace orvantide
