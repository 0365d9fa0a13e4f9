#include "shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge.hpp"
#include "cover_cache.hpp"
#include "data_dir.hpp"
#include "downloads.hpp"
#include "file_drop.hpp"
#include "gref.hpp"
#include "lifecycle.hpp"
#include "mpris.hpp"
#include "navigation.hpp"
#include "session_bus.hpp"
#include "single_instance.hpp"
#include "update_hook.hpp"
#include "webview.hpp"
#include "window.hpp"
#ifdef ORVANTIDE_BENCH
#include "first_paint.hpp"
#endif

namespace orvantide {
namespace {

// A page process that dies this often within the window ends the program
// instead of reloading forever.
constexpr int kMaxCrashes = 3;
constexpr gint64 kCrashWindowUs = gint64{60} * G_USEC_PER_SEC;

// Window changes arrive in bursts while resizing; the page gets the settled state.
constexpr guint kStateDelayMs = 100;

// WebKit's network process dies with this process and commits the page's
// local storage in batches; after the page has stopped we wait this long so
// a change made just before is not lost.
constexpr guint kStorageGraceMs = 800;

// How long a start waits for a copy on its way out (the grace period above,
// or an update's hand-over) to end.
constexpr guint kCopyGoneMs = 15000;

class Shell {
 public:
  Shell(const Context& context, const RunOptions& options)
      : ctx_(context),
        options_(options),
        drops_(
            [this](std::string_view event, const std::string& payload) { emit(event, payload); }),
        downloads_(
            [this](std::string_view event, const std::string& payload) { emit(event, payload); },
            std::string(assets::kOrigin)) {}

  ~Shell() {
    for (guint source : signal_sources_) g_source_remove(source);
    if (state_timer_ != 0) g_source_remove(state_timer_);
    if (storage_timer_ != 0) g_source_remove(storage_timer_);
    downloads_.cancel_all();
  }

  int run();

 private:
  void start();
  void apply(Cue cue);
  void run_step(Step step);
  void quit_loop();
  static void on_activate(GApplication*, gpointer);
  static void on_page_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer);
  void on_page_event(const bridge::PageEvent& event);
  void make_web_context(const std::string& data_dir);
  void open_window(const WindowConfig& config);
  webview::ViewParts view_parts() const;
  void place_view(WebKitWebView* view);
  void emit(std::string_view event, const std::string& payload_json);
  void evaluate(const std::string& script);
  bridge::WindowState current_state() const;
  void refresh_init_script();
  void schedule_state_update();
  void close_app() { apply(Cue::Close); }

  static gboolean on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                        gpointer);
  static gboolean on_state_settled(gpointer);
#ifdef ORVANTIDE_AUTOMATION
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession*, gpointer);
  static WebKitWebView* on_create_automation_view(WebKitAutomationSession*, gpointer);
#endif

  const Context& ctx_;
  RunOptions options_;
  GRef<GtkApplication> app_;
  // Enabled while other starts should present this copy.
  GRef<GSimpleAction> welcome_;
  std::string data_dir_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GRef<WebKitWebContext> web_context_;
  GRef<WebKitSettings> settings_;
  GRef<WebKitWebsitePolicies> policies_;
  GRef<WebKitUserContentManager> content_;
  GRef<WebKitUserScript, webkit_user_script_unref> init_script_;
  FileDropHandler drops_;
  DownloadManager downloads_;
  bridge::WindowState last_state_;
  guint state_timer_ = 0;
  std::vector<guint> signal_sources_;
  int crashes_ = 0;
  gint64 first_crash_us_ = 0;
  std::optional<std::string> fatal_;
  Phase phase_ = Phase::Running;
  guint storage_timer_ = 0;
  // The updater's wait for this copy to step aside; set during a hand-over.
  std::function<void(bool)> hand_over_done_;
  std::unique_ptr<MprisPlayer> mpris_;
  std::unique_ptr<CoverCache> covers_;
  // Last, so it goes first: its thread may still deliver to the members above.
  std::unique_ptr<updater::UpdateTask> updater_;
};

#ifdef ORVANTIDE_AUTOMATION
// Test builds only: the end-to-end tests point the updater at a local
// server and their own signing key. The shipped program reads neither.
UpdaterConfig updater_settings(const UpdaterConfig& configured) {
  UpdaterConfig updater = configured;
  if (const char* endpoint = g_getenv("ORVANTIDE_TEST_UPDATE_ENDPOINT"); endpoint && *endpoint)
    updater.endpoints = {endpoint};
  if (const char* key = g_getenv("ORVANTIDE_TEST_UPDATER_PUBKEY"); key && *key)
    updater.pubkey = key;
  return updater;
}

// Test builds only: a sleep timer of a few seconds for the end-to-end tests,
// offered in the play bar's menu when the page finds this object.
void add_test_page_settings(WebKitUserContentManager* content) {
  const char* seconds = g_getenv("ORVANTIDE_TEST_SLEEP_TIMER_SECONDS");
  if (seconds == nullptr || *seconds == '\0') return;
  gint64 value = g_ascii_strtoll(seconds, nullptr, 10);
  if (value <= 0 || value > 3600) return;
  std::string source =
      "window.__ORVANTIDE_TEST__ = Object.freeze({ sleepTimerSeconds: " + std::to_string(value) +
      " });";
  GRef<WebKitUserScript, webkit_user_script_unref> script(
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content, script.get());
}
#else
const UpdaterConfig& updater_settings(const UpdaterConfig& configured) { return configured; }
#endif

std::string app_url() { return std::string(assets::kOrigin) + "/"; }

// The private scheme's answer: the embedded file, or why there is none.
webview::SchemeReply serve_asset(const assets::AssetTable& table, const char* uri) {
  Result<assets::Response> served = assets::handle_request(table, uri);
  if (!served) return served.error();
  return webview::SchemeResponse{std::move(served->body), std::move(served->mime)};
}

std::string engine_version() {
  return std::to_string(webkit_get_major_version()) + "." +
         std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

int Shell::run() {
  // Set before GTK starts: the window's class name is derived from it.
  g_set_prgname("orvantide");
  g_set_application_name(ctx_.package.product_name.c_str());
  // Nothing from the command line reaches GTK: the program has no options.
  if (!gtk_init_check(nullptr, nullptr)) throw StartError("could not open the display");

  if (ctx_.config.windows.empty()) throw StartError("no window is configured");

  // The data directory must exist before any web view is made.
  Result<std::string> data_dir = prepare_data_dir(ctx_.package.identifier);
  if (!data_dir) throw StartError(data_dir.error().message);
  data_dir_ = *data_dir;

  // A copy already running on this data directory gets "activate" and this
  // process ends at once: two copies would write the same web storage. One
  // on its way out is waited for, and this process becomes the copy.
  std::string id = application_id(ctx_.package.identifier, data_dir_);
  GApplication* app = nullptr;
  for (;;) {
    app_.reset(gtk_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS));
    app = G_APPLICATION(app_.get());
    g_autoptr(GError) error = nullptr;
    if (!g_application_register(app, nullptr, &error)) throw StartError(error->message);
    if (!g_application_get_is_remote(app) || remote_welcomes_starts(app)) break;
    if (!wait_until_unowned(g_application_get_dbus_connection(app), id.c_str(), kCopyGoneMs))
      throw StartError("the copy running on this data directory did not end");
  }
  if (!g_application_get_is_remote(app)) {
    welcome_.reset(g_simple_action_new(kWelcomeAction, nullptr));
    g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(welcome_.get()));
  }
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), this);
  int status = g_application_run(app, 0, nullptr);
  if (fatal_) throw StartError(*fatal_);
  return status;
}

void Shell::on_activate(GApplication*, gpointer data) {
  auto* self = static_cast<Shell*>(data);
  if (self->window_ != nullptr || self->phase_ != Phase::Running) {
    self->apply(Cue::Present);
    return;
  }
  try {
    self->start();
  } catch (const StartError& error) {
    self->fatal_ = error.what();
    self->quit_loop();
  }
}

void Shell::on_page_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                            gpointer data) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  g_autofree gchar* text = jsc_value_to_string(value);
  if (std::optional<bridge::PageEvent> event = bridge::parse_page_message(text))
    static_cast<Shell*>(data)->on_page_event(*event);
}

void Shell::on_page_event(const bridge::PageEvent& event) {
  if (mpris_ == nullptr) return;
  if (event.event == bridge::kPlayerState) {
    if (std::optional<PlayerState> state = parse_player_state(event.payload_json)) {
      bool new_cover = state->cover_url != mpris_->cover_url();
      mpris_->update(*state);
      if (new_cover && !state->cover_url.empty())
        covers_->fetch(state->cover_url, [this, url = state->cover_url](const std::string& uri) {
          if (mpris_ != nullptr) mpris_->set_art(url, uri);
        });
    }
  } else if (event.event == bridge::kPlayerSeeked) {
    if (std::optional<double> position = parse_seeked(event.payload_json))
      mpris_->seeked(*position);
  }
}

void Shell::apply(Cue cue) {
  Transition transition = next_phase(phase_, cue);
  phase_ = transition.next;
  if (welcome_ != nullptr) g_simple_action_set_enabled(welcome_.get(), welcomes_starts(phase_));
  for (Step step : transition.steps) run_step(step);
}

void Shell::run_step(Step step) {
  switch (step) {
    case Step::ShowWindow:
      if (window_ == nullptr) return;
      gtk_widget_show(window_);
      gtk_window_present(GTK_WINDOW(window_));
      return;
    case Step::HideWindow:
      if (window_ != nullptr) gtk_widget_hide(window_);
      return;
    case Step::StopPage:
      // The page unloads: playback stops and it writes nothing more. The
      // view (and a driving automation session) stays for a reload.
      if (view_ != nullptr) webkit_web_view_load_uri(view_, "about:blank");
      if (mpris_ != nullptr) mpris_->update(PlayerState{});
      return;
    case Step::ClosePage:
      // Saves still under way are abandoned now, while WebKit can still be
      // told to stop writing.
      downloads_.cancel_all();
      if (view_ != nullptr) gtk_widget_destroy(GTK_WIDGET(view_));
      if (mpris_ != nullptr) mpris_->update(PlayerState{});
      return;
    case Step::WaitForStorage:
      storage_timer_ = g_timeout_add(
          kStorageGraceMs,
          +[](gpointer data) -> gboolean {
            auto* self = static_cast<Shell*>(data);
            self->storage_timer_ = 0;
            self->apply(Cue::StorageWritten);
            return G_SOURCE_REMOVE;
          },
          this);
      return;
    case Step::ReleaseName:
      if (app_ != nullptr) release_application_name(G_APPLICATION(app_.get()));
      return;
    case Step::ReclaimName:
      apply(app_ != nullptr && reclaim_application_name(G_APPLICATION(app_.get()))
                ? Cue::NameBack
                : Cue::NameTaken);
      return;
    case Step::HandOverDone:
    case Step::HandOverRefused:
      if (auto done = std::exchange(hand_over_done_, {})) done(step == Step::HandOverDone);
      return;
    case Step::ReloadPage:
      if (view_ != nullptr) webkit_web_view_load_uri(view_, app_url().c_str());
      return;
    case Step::End:
      // The window's "destroy" ends the loop.
      if (window_ != nullptr) {
        gtk_widget_destroy(window_);
      } else {
        quit_loop();
      }
      return;
  }
}

void Shell::quit_loop() {
  if (app_ != nullptr) g_application_quit(G_APPLICATION(app_.get()));
}

void Shell::start() {
  const WindowConfig& window_config = ctx_.config.windows.front();
  // Before WebKit starts a process, and before the updater's thread.
  withhold_session_bus_from_web_processes();
  make_web_context(data_dir_);
  open_window(window_config);

  WebKitWebView* view = webview::make_view(view_parts());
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

  // Registered at start, like other players: the desktop shows it as
  // stopped with nothing to play until an item is loaded.
  g_autofree gchar* cover_dir =
      g_build_filename(g_get_user_cache_dir(), ctx_.package.identifier.c_str(), "covers", nullptr);
  covers_ = std::make_unique<CoverCache>(cover_dir);
  mpris_ = std::make_unique<MprisPlayer>(
      ctx_.package.identifier,
      MprisPlayer::Hooks{
          .command = [this](const std::string& payload) { emit(bridge::kPlayerCommand, payload); },
          .raise = [this] { apply(Cue::Present); },
          .quit = [this] { close_app(); }});

  updater_ = start_update_check(
      ctx_.package, updater_settings(ctx_.config.updater), GTK_WINDOW(window_),
      {.emit = [this](std::string_view event, const std::string& payload) { emit(event, payload); },
       .quit = [this] { close_app(); },
       .hand_over =
           [this](std::function<void(bool)> done) {
             if (hand_over_done_) return done(false);  // one at a time
             hand_over_done_ = std::move(done);
             apply(Cue::HandOver);
           },
       .take_back = [this] { apply(Cue::TakeBack); }});
}

void Shell::make_web_context(const std::string& data_dir) {
  web_context_ = webview::make_context(data_dir);
  if (web_context_ == nullptr) throw StartError("could not create the web view context");
  downloads_.attach(web_context_.get());
  const assets::AssetTable& table = ctx_.assets;
  webview::register_private_scheme(web_context_.get(), assets::kScheme,
                                   [&table](const char* uri) { return serve_asset(table, uri); });

#ifdef ORVANTIDE_AUTOMATION
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(web_context_.get(), TRUE);
    g_signal_connect(web_context_.get(), "automation-started", G_CALLBACK(on_automation_started),
                     this);
  }
  settings_ = webview::make_settings(true);
#else
  settings_ = webview::make_settings(false);
#endif
  policies_ = webview::make_policies();

  content_.reset(webkit_user_content_manager_new());
  // The page's events reach the shell through this handler only.
  std::string handler(bridge::kMessageHandler);
  g_signal_connect(content_.get(), ("script-message-received::" + handler).c_str(),
                   G_CALLBACK(on_page_message), this);
  webkit_user_content_manager_register_script_message_handler(content_.get(), handler.c_str());
  refresh_init_script();
#ifdef ORVANTIDE_AUTOMATION
  add_test_page_settings(content_.get());
#endif
#ifdef ORVANTIDE_BENCH
  webview::install_first_paint_probe(content_.get());
#endif
}

webview::ViewParts Shell::view_parts() const {
  return {web_context_.get(), settings_.get(), policies_.get(), content_.get()};
}

void Shell::open_window(const WindowConfig& wc) {
  window_ = make_window(wc, ctx_.icon);
  if (window_ == nullptr) throw StartError("could not create the window");
  gtk_window_set_application(GTK_WINDOW(window_), app_.get());

  g_signal_connect(window_, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     static_cast<Shell*>(data)->close_app();
                     return TRUE;
                   }),
                   this);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* self = static_cast<Shell*>(data);
                     self->window_ = nullptr;
                     self->view_ = nullptr;
                     self->quit_loop();
                   }),
                   this);
  auto changed = +[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
    static_cast<Shell*>(data)->schedule_state_update();
    return FALSE;
  };
  g_signal_connect(window_, "configure-event", G_CALLBACK(changed), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(changed), this);
  g_signal_connect_swapped(
      window_, "notify::is-active",
      G_CALLBACK(+[](gpointer data) { static_cast<Shell*>(data)->schedule_state_update(); }), this);
  g_signal_connect_swapped(
      window_, "map",
      G_CALLBACK(+[](gpointer data) { static_cast<Shell*>(data)->schedule_state_update(); }), this);
}

// Puts `view` into the window, replacing the one shown before.
void Shell::place_view(WebKitWebView* view) {
  if (view_ != nullptr) gtk_widget_destroy(GTK_WIDGET(view_));
  view_ = view;
  attach_navigation_policy(view);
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
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void Shell::emit(std::string_view event, const std::string& payload_json) {
  evaluate(bridge::emit_script(event, payload_json));
}

bridge::WindowState Shell::current_state() const {
  return window_state(window_, ctx_.config.windows.front());
}

// The bridge's snapshot is part of the init script, so pages loaded later
// (reloads) start from the current state too.
void Shell::refresh_init_script() {
  bridge::AppInfo app{ctx_.package.product_name, ctx_.package.version.to_string(),
                      engine_version()};
  std::string source =
      bridge::init_script(app, last_state_.label.empty() ? current_state() : last_state_);
  if (init_script_ != nullptr)
    webkit_user_content_manager_remove_script(content_.get(), init_script_.get());
  init_script_.reset(webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                            nullptr));
  webkit_user_content_manager_add_script(content_.get(), init_script_.get());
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

gboolean Shell::on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                      gpointer data) {
  auto* self = static_cast<Shell*>(data);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return FALSE;
  gint64 now = g_get_monotonic_time();
  if (self->crashes_ == 0 || now - self->first_crash_us_ > kCrashWindowUs) {
    self->crashes_ = 0;
    self->first_crash_us_ = now;
  }
  if (++self->crashes_ >= kMaxCrashes) {
    self->fatal_ = "the web view's process ended unexpectedly";
    self->quit_loop();
    return TRUE;
  }
  // Show the interface again rather than a dead view.
  webkit_web_view_load_uri(view, app_url().c_str());
  return TRUE;
}

#ifdef ORVANTIDE_AUTOMATION
void Shell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                  gpointer data) {
  auto* self = static_cast<Shell*>(data);
  g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
  webkit_application_info_set_name(info, self->ctx_.package.product_name.c_str());
  const SemVer& v = self->ctx_.package.version;
  webkit_application_info_set_version(info, static_cast<guint64>(v.major),
                                      static_cast<guint64>(v.minor), static_cast<guint64>(v.patch));
  webkit_automation_session_set_application_info(session, info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_automation_view), self);
}

// The driver's browsing context: a view on the same context (so the private
// scheme and storage are the program's own) shown in the one window.
WebKitWebView* Shell::on_create_automation_view(WebKitAutomationSession*, gpointer data) {
  auto* self = static_cast<Shell*>(data);
  if (self->window_ == nullptr) return nullptr;
  WebKitWebView* view = webview::make_view(self->view_parts(), true);
  self->place_view(view);
  // The driver closes its browsing context to end the session.
  g_signal_connect_swapped(
      view, "close", G_CALLBACK(+[](gpointer d) { static_cast<Shell*>(d)->close_app(); }), self);
  return view;
}
#endif

}  // namespace

int run_shell(const Context& context, const RunOptions& options) {
  Shell shell(context, options);
  return shell.run();
}

}  // namespace orvantide
