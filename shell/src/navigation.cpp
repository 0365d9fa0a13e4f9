#include "navigation.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <string>

#include <orvantide/assets.hpp>

#include "link_routing.hpp"
#include "session_bus.hpp"

namespace orvantide {
namespace {

// Hands `uri` to the desktop's default handler for it, on the display the
// view is shown on.
void open_externally(WebKitWebView* view, const char* uri) {
  g_autoptr(GdkAppLaunchContext) launch =
      gdk_display_get_app_launch_context(gtk_widget_get_display(GTK_WIDGET(view)));
  give_session_bus_back(G_APP_LAUNCH_CONTEXT(launch));
  g_app_info_launch_default_for_uri_async(
      uri, G_APP_LAUNCH_CONTEXT(launch), nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        g_autofree char* opened = static_cast<char*>(data);
        g_autoptr(GError) error = nullptr;
        if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
          std::fprintf(stderr, "Could not open %s: %s\n", opened, error->message);
        }
      },
      g_strdup(uri));
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // Only here does WebKit tell the main frame from the page's frames:
    // a main-frame load of anything but the interface is stopped before
    // it replaces the interface.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    const char* uri =
        webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    std::string target = uri != nullptr ? uri : "";
    NavigationVerdict verdict = decide_main_frame_load(target, assets::kScheme);
    if (verdict == NavigationVerdict::Load) return FALSE;
    webkit_policy_decision_ignore(decision);
    if (verdict == NavigationVerdict::OpenOutside) open_externally(view, target.c_str());
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  WebKitNavigationType cause = webkit_navigation_action_get_navigation_type(action);
  bool clicked_or_submitted = cause == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                              cause == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED ||
                              cause == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED;
  NavigationKind kind = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION
                            ? NavigationKind::NewWindow
                            : NavigationKind::Navigation;
  switch (
      decide_navigation(uri != nullptr ? uri : "", assets::kScheme, kind, clicked_or_submitted)) {
    case NavigationVerdict::Load:
      return FALSE;
    case NavigationVerdict::OpenOutside:
      webkit_policy_decision_ignore(decision);
      open_externally(view, uri);
      return TRUE;
    case NavigationVerdict::Ignore:
      break;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Whether the main frame's current load is one we turned away; its failure
// must not put an error page in place of the interface.
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, const char* uri, GError* error,
                        gpointer) {
  NavigationVerdict verdict = decide_main_frame_load(uri != nullptr ? uri : "", assets::kScheme);
  if (verdict == NavigationVerdict::Load) return FALSE;
  // A site that could not be reached (offline) still opens outside; the
  // desktop's browser can say why.
  bool turned_away = g_error_matches(error, WEBKIT_POLICY_ERROR,
                                     WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
                     g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED);
  if (verdict == NavigationVerdict::OpenOutside && !turned_away) open_externally(view, uri);
  return TRUE;
}

}  // namespace

void attach_navigation_policy(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
}

}  // namespace orvantide
