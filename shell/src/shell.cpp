#include "shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bridge.hpp"
#include "data_dir.hpp"
#include "downloads.hpp"
#include "file_drop.hpp"
#include "link_routing.hpp"
#include "update_hook.hpp"
#include "webview.hpp"
#ifdef ORVANTIDE_BENCH
#include "first_paint.hpp"
#endif

namespace orvantide {
namespace {

// A page process that dies this often within the window ends the program
// instead of reloading forever.
constexpr int kMaxCrashes = 3;
constexpr gint64 kCrashWindowUs = 60 * G_USEC_PER_SEC;

// Window changes arrive in bursts while resizing; the page gets the settled state.
constexpr guint kStateDelayMs = 100;

// WebKit's network process dies with this process and commits the page's
// local storage in batches; after the window is gone we wait this long so a
// change made just before closing is not lost.
constexpr guint kStorageGraceMs = 800;

class Shell {
public:
    Shell(const Context& context, const RunOptions& options)
        : ctx_(context),
          options_(options),
          drops_([this](std::string_view event, const std::string& payload) { emit(event, payload); }),
          downloads_([this](std::string_view event, const std::string& payload) { emit(event, payload); },
                     std::string(assets::kOrigin)) {}

    ~Shell() {
        for (guint source : signal_sources_) g_source_remove(source);
        if (state_timer_ != 0) g_source_remove(state_timer_);
        downloads_.cancel_all();
        if (init_script_ != nullptr) webkit_user_script_unref(init_script_);
        if (content_ != nullptr) g_object_unref(content_);
        if (policies_ != nullptr) g_object_unref(policies_);
        if (settings_ != nullptr) g_object_unref(settings_);
        if (web_context_ != nullptr) g_object_unref(web_context_);
    }

    int run();

private:
    void make_web_context(const std::string& data_dir);
    void make_window(const WindowConfig& config);
    void place_view(WebKitWebView* view);
    void emit(std::string_view event, const std::string& payload_json);
    void evaluate(const std::string& script);
    bridge::WindowState current_state() const;
    void refresh_init_script();
    void schedule_state_update();
    void open_externally(const char* uri);
    void close_app();

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const char*, GError*, gpointer);
    static gboolean on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer);
    static gboolean on_state_settled(gpointer);
#ifdef ORVANTIDE_AUTOMATION
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession*, gpointer);
    static WebKitWebView* on_create_automation_view(WebKitAutomationSession*, gpointer);
#endif

    const Context& ctx_;
    RunOptions options_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitWebContext* web_context_ = nullptr;
    WebKitSettings* settings_ = nullptr;
    WebKitWebsitePolicies* policies_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    WebKitUserScript* init_script_ = nullptr;
    FileDropHandler drops_;
    DownloadManager downloads_;
    bridge::WindowState last_state_;
    guint state_timer_ = 0;
    std::vector<guint> signal_sources_;
    int crashes_ = 0;
    gint64 first_crash_us_ = 0;
    std::optional<std::string> fatal_;
    bool closing_ = false;
};

std::string app_url() { return std::string(assets::kOrigin) + "/"; }

std::string engine_version() {
    return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
           std::to_string(webkit_get_micro_version());
}

int Shell::run() {
    // Set before GTK starts: the window's class name is derived from it.
    g_set_prgname("orvantide");
    g_set_application_name(ctx_.package.product_name.c_str());
    // Nothing from the command line reaches GTK: the program has no options.
    if (!gtk_init_check(nullptr, nullptr)) throw StartError("could not open the display");

    if (ctx_.config.windows.empty()) throw StartError("no window is configured");
    const WindowConfig& window_config = ctx_.config.windows.front();

    // The data directory must exist before any web view is made.
    std::string data_dir = prepare_data_dir(ctx_.package.identifier);
    make_web_context(data_dir);
    make_window(window_config);

    WebKitWebView* view = webview::make_view({web_context_, settings_, policies_, content_});
    if (view == nullptr) throw StartError("could not create the web view");
    place_view(view);
    webkit_web_view_load_uri(view_, app_url().c_str());

    if (window_config.visible) gtk_widget_show_all(window_);
    if (window_config.focus) gtk_window_present(GTK_WINDOW(window_));

    // Logging out or `kill` ends the program the way closing the window does,
    // so the web view's storage is written out.
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        signal_sources_.push_back(g_unix_signal_add(
            sig,
            +[](gpointer data) -> gboolean {
                static_cast<Shell*>(data)->close_app();
                return G_SOURCE_CONTINUE;
            },
            this));
    }

    start_update_check(ctx_.config, GTK_WINDOW(window_));

    gtk_main();
    if (fatal_) throw StartError(*fatal_);
    return 0;
}

void Shell::make_web_context(const std::string& data_dir) {
    web_context_ = webview::make_context(data_dir);
    if (web_context_ == nullptr) throw StartError("could not create the web view context");
    downloads_.attach(web_context_);
    const assets::AssetTable& table = ctx_.assets;
    webview::register_private_scheme(web_context_, assets::kScheme, [&table](const char* uri) {
        webview::SchemeReply reply;
        auto result = assets::handle_request(table, uri);
        if (auto* response = std::get_if<assets::Response>(&result)) {
            reply.ok = true;
            reply.body = std::move(response->body);
            reply.mime = std::move(response->mime);
        } else {
            reply.error = std::get<assets::Failure>(result).message;
        }
        return reply;
    });

#ifdef ORVANTIDE_AUTOMATION
    if (options_.automation) {
        webkit_web_context_set_automation_allowed(web_context_, TRUE);
        g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
    }
    settings_ = webview::make_settings(true);
#else
    settings_ = webview::make_settings(false);
#endif
    policies_ = webview::make_policies();

    content_ = webkit_user_content_manager_new();
    refresh_init_script();
#ifdef ORVANTIDE_BENCH
    webview::install_first_paint_probe(content_);
#endif
}

// Closing: the window disappears and the page (and any playback) stops at
// once; the process ends after the storage grace period. Saves still under
// way are abandoned now, while WebKit can still be told to stop writing.
void Shell::close_app() {
    if (closing_) return;
    closing_ = true;
    downloads_.cancel_all();
    if (window_ != nullptr) gtk_widget_hide(window_);
    if (view_ != nullptr) gtk_widget_destroy(GTK_WIDGET(view_));
    g_timeout_add(
        kStorageGraceMs,
        +[](gpointer data) -> gboolean {
            auto* self = static_cast<Shell*>(data);
            if (self->window_ != nullptr) {
                gtk_widget_destroy(self->window_);
            } else {
                gtk_main_quit();
            }
            return G_SOURCE_REMOVE;
        },
        this);
}

void Shell::make_window(const WindowConfig& wc) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (window_ == nullptr) throw StartError("could not create the window");
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_widget_set_name(window_, wc.label.c_str());
    gtk_window_set_role(window, wc.label.c_str());
    gtk_window_set_title(window, wc.title.c_str());
    gtk_window_set_default_size(window, static_cast<gint>(wc.width), static_cast<gint>(wc.height));
    gtk_window_set_resizable(window, wc.resizable);
    gtk_window_set_decorated(window, wc.decorations);
    gtk_window_set_deletable(window, wc.closable);
    gtk_window_set_position(window, wc.center ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
    gtk_window_set_keep_above(window, wc.always_on_top);
    gtk_window_set_skip_taskbar_hint(window, wc.skip_taskbar);
    gtk_window_set_accept_focus(window, TRUE);
    gtk_window_set_focus_on_map(window, wc.focus);
    if (wc.maximized) gtk_window_maximize(window);
    if (wc.fullscreen) gtk_window_fullscreen(window);

    const WindowIcon& icon = ctx_.icon;
    if (icon.rgba.size() == static_cast<std::size_t>(icon.width) * icon.height * 4 && icon.width > 0) {
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                     icon.height, icon.width * 4, nullptr, nullptr);
        gtk_window_set_icon(window, pixbuf);
        g_object_unref(pixbuf);
    }

    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         static_cast<Shell*>(data)->close_app();
                         return TRUE;
                     }),
                     this);
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* self = static_cast<Shell*>(data);
                         self->window_ = nullptr;
                         self->view_ = nullptr;
                         gtk_main_quit();
                     }),
                     this);
    auto changed = +[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
        static_cast<Shell*>(data)->schedule_state_update();
        return FALSE;
    };
    g_signal_connect(window_, "configure-event", G_CALLBACK(changed), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(changed), this);
    g_signal_connect_swapped(window_, "notify::is-active", G_CALLBACK(+[](gpointer data) {
                                 static_cast<Shell*>(data)->schedule_state_update();
                             }),
                             this);
    g_signal_connect_swapped(window_, "map", G_CALLBACK(+[](gpointer data) {
                                 static_cast<Shell*>(data)->schedule_state_update();
                             }),
                             this);
}

// Puts `view` into the window, replacing the one shown before.
void Shell::place_view(WebKitWebView* view) {
    if (view_ != nullptr) gtk_widget_destroy(GTK_WIDGET(view_));
    view_ = view;
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_terminated), this);
    g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                         auto* self = static_cast<Shell*>(data);
                         if (self->view_ == WEBKIT_WEB_VIEW(widget)) self->view_ = nullptr;
                     }),
                     this);
    drops_.attach(GTK_WIDGET(view));
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
}

void Shell::evaluate(const std::string& script) {
    if (view_ == nullptr) return;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void Shell::emit(std::string_view event, const std::string& payload_json) {
    evaluate(bridge::emit_script(event, payload_json));
}

bridge::WindowState Shell::current_state() const {
    bridge::WindowState s;
    const WindowConfig& wc = ctx_.config.windows.front();
    s.label = wc.label;
    s.title = wc.title;
    if (window_ == nullptr || !gtk_widget_get_realized(window_)) {
        // Before the window is up: what it is about to become.
        s.width = static_cast<int>(wc.width);
        s.height = static_cast<int>(wc.height);
        s.maximized = wc.maximized;
        s.fullscreen = wc.fullscreen;
        s.visible = wc.visible;
        s.focused = wc.focus;
        s.resizable = wc.resizable;
        s.decorated = wc.decorations;
        return s;
    }
    GtkWindow* window = GTK_WINDOW(window_);
    if (const char* title = gtk_window_get_title(window)) s.title = title;
    gtk_window_get_size(window, &s.width, &s.height);
    GdkWindow* gdk = gtk_widget_get_window(window_);
    GdkWindowState flags = gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState(0);
    s.maximized = (flags & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    s.minimized = (flags & GDK_WINDOW_STATE_ICONIFIED) != 0;
    s.fullscreen = (flags & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    s.focused = gtk_window_is_active(window);
    s.visible = gtk_widget_get_visible(window_) && !s.minimized;
    s.resizable = gtk_window_get_resizable(window);
    s.decorated = gtk_window_get_decorated(window);
    s.scale_factor = gtk_widget_get_scale_factor(window_);
    return s;
}

// The bridge's snapshot is part of the init script, so pages loaded later
// (reloads) start from the current state too.
void Shell::refresh_init_script() {
    bridge::AppInfo app{ctx_.package.product_name, ctx_.package.version.to_string(), engine_version()};
    std::string source = bridge::init_script(app, last_state_.label.empty() ? current_state() : last_state_);
    if (init_script_ != nullptr) {
        webkit_user_content_manager_remove_script(content_, init_script_);
        webkit_user_script_unref(init_script_);
    }
    init_script_ = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, init_script_);
}

void Shell::schedule_state_update() {
    if (state_timer_ == 0) state_timer_ = g_timeout_add(kStateDelayMs, on_state_settled, this);
}

gboolean Shell::on_state_settled(gpointer data) {
    auto* self = static_cast<Shell*>(data);
    self->state_timer_ = 0;
    bridge::WindowState now = self->current_state();
    if (now == self->last_state_) return G_SOURCE_REMOVE;
    self->last_state_ = now;
    self->refresh_init_script();
    self->evaluate(bridge::window_state_script(now));
    return G_SOURCE_REMOVE;
}

void Shell::open_externally(const char* uri) {
    GdkAppLaunchContext* launch = gdk_display_get_app_launch_context(gtk_widget_get_display(window_));
    g_app_info_launch_default_for_uri_async(
        uri, G_APP_LAUNCH_CONTEXT(launch), nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            GError* error = nullptr;
            if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
                std::fprintf(stderr, "Could not open %s: %s\n", static_cast<char*>(data), error->message);
                g_error_free(error);
            }
            g_free(data);
        },
        g_strdup(uri));
    g_object_unref(launch);
}

gboolean Shell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data) {
    auto* self = static_cast<Shell*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // Only here does WebKit tell the main frame from the page's frames:
        // a main-frame load of anything but the interface is stopped before
        // it replaces the interface.
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
        const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        std::string target = uri != nullptr ? uri : "";
        NavigationVerdict verdict = decide_main_frame_load(target, assets::kScheme);
        if (verdict == NavigationVerdict::Load) return FALSE;
        webkit_policy_decision_ignore(decision);
        if (verdict == NavigationVerdict::OpenOutside) self->open_externally(target.c_str());
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    WebKitNavigationType cause = webkit_navigation_action_get_navigation_type(action);
    bool clicked_or_submitted = cause == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                                cause == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED ||
                                cause == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED;
    NavigationKind kind = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? NavigationKind::NewWindow
                                                                               : NavigationKind::Navigation;
    switch (decide_navigation(uri != nullptr ? uri : "", assets::kScheme, kind, clicked_or_submitted)) {
        case NavigationVerdict::Load:
            return FALSE;
        case NavigationVerdict::OpenOutside:
            webkit_policy_decision_ignore(decision);
            self->open_externally(uri);
            return TRUE;
        case NavigationVerdict::Ignore:
            break;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// Whether the main frame's current load is one we turned away; its failure
// must not put an error page in place of the interface.
gboolean Shell::on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error, gpointer data) {
    auto* self = static_cast<Shell*>(data);
    NavigationVerdict verdict = decide_main_frame_load(uri != nullptr ? uri : "", assets::kScheme);
    if (verdict == NavigationVerdict::Load) return FALSE;
    // A site that could not be reached (offline) still opens outside; the
    // desktop's browser can say why.
    bool turned_away = g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
                       g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED);
    if (verdict == NavigationVerdict::OpenOutside && !turned_away) self->open_externally(uri);
    return TRUE;
}

gboolean Shell::on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* self = static_cast<Shell*>(data);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return FALSE;
    gint64 now = g_get_monotonic_time();
    if (self->crashes_ == 0 || now - self->first_crash_us_ > kCrashWindowUs) {
        self->crashes_ = 0;
        self->first_crash_us_ = now;
    }
    if (++self->crashes_ >= kMaxCrashes) {
        self->fatal_ = "the web view's process ended unexpectedly";
        gtk_main_quit();
        return TRUE;
    }
    // Show the interface again rather than a dead view.
    webkit_web_view_load_uri(view, app_url().c_str());
    return TRUE;
}

#ifdef ORVANTIDE_AUTOMATION
void Shell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* self = static_cast<Shell*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->ctx_.package.product_name.c_str());
    const SemVer& v = self->ctx_.package.version;
    webkit_application_info_set_version(info, static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                        static_cast<guint64>(v.patch));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_automation_view), self);
}

// The driver's browsing context: a view on the same context (so the private
// scheme and storage are the program's own) shown in the one window.
WebKitWebView* Shell::on_create_automation_view(WebKitAutomationSession*, gpointer data) {
    auto* self = static_cast<Shell*>(data);
    if (self->window_ == nullptr) return nullptr;
    WebKitWebView* view =
        webview::make_view({self->web_context_, self->settings_, self->policies_, self->content_}, true);
    self->place_view(view);
    // The driver closes its browsing context to end the session.
    g_signal_connect_swapped(view, "close", G_CALLBACK(+[](gpointer d) {
                                 static_cast<Shell*>(d)->close_app();
                             }),
                             self);
    return view;
}
#endif

}  // namespace

int run_shell(const Context& context, const RunOptions& options) {
    Shell shell(context, options);
    return shell.run();
}

}  // namespace orvantide
