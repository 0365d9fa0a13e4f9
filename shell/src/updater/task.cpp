#include "updater/task.hpp"

#include <glib.h>
#include <sys/wait.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>

#include "session_bus.hpp"
#include "updater/install.hpp"
#include "updater/staging.hpp"

namespace orvantide::updater {

struct UpdateTask::Shared {
  // GUI thread only.
  bool alive = true;
  GtkWindow* parent = nullptr;  // weak: nulled when the window goes
  ShellHooks hooks;

  std::atomic<bool> cancelled{false};
  std::mutex mutex;
  std::condition_variable answered;
};

namespace {

using Shared = UpdateTask::Shared;

constexpr gint64 kStartGraceUs = gint64{2} * G_USEC_PER_SEC;
constexpr gulong kPollUs = gulong{50} * 1000;

// Queues `fn` for the GUI thread; it does not run once the task is gone.
void on_gui(const std::shared_ptr<Shared>& shared, std::function<void(Shared&)> fn) {
  struct Call {
    std::shared_ptr<Shared> shared;
    std::function<void(Shared&)> fn;
  };
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        auto* call = static_cast<Call*>(data);
        if (call->shared->alive) call->fn(*call->shared);
        return G_SOURCE_REMOVE;
      },
      new Call{shared, std::move(fn)}, +[](gpointer data) { delete static_cast<Call*>(data); });
}

// One dialog's answer, given once: a button, Escape, or the dialog going
// away (closed, or its window hidden or destroyed) which counts as "no".
struct Answer {
  std::shared_ptr<Shared> shared;
  std::optional<bool> value;  // guarded by shared->mutex

  void give(bool yes) {
    {
      std::lock_guard lock(shared->mutex);
      if (value) return;
      value = yes;
    }
    shared->answered.notify_all();
  }
};

// Shows a dialog over the main window. For a question, "Yes" is focused and
// the default, so Return answers yes and Escape answers no; the window
// title is the prompt's title, so tools can find the dialog by name.
void show_dialog(Shared& s, const Prompt& prompt, bool question,
                 const std::shared_ptr<Answer>& answer) {
  if (s.parent == nullptr || !gtk_widget_get_visible(GTK_WIDGET(s.parent))) {
    answer->give(false);
    return;
  }
  GtkWidget* dialog = gtk_message_dialog_new(
      s.parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
      question ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s", prompt.text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), prompt.title.c_str());
  const int yes = question ? GTK_RESPONSE_YES : GTK_RESPONSE_OK;
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), yes);

  g_object_set_data_full(
      G_OBJECT(dialog), "orvantide-answer", new std::shared_ptr<Answer>(answer),
      +[](gpointer data) {
        auto* held = static_cast<std::shared_ptr<Answer>*>(data);
        (*held)->give(false);
        delete held;
      });
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     auto* held = static_cast<std::shared_ptr<Answer>*>(
                         g_object_get_data(G_OBJECT(d), "orvantide-answer"));
                     int yes_id = GPOINTER_TO_INT(data);
                     if (held != nullptr) (*held)->give(response == yes_id);
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   GINT_TO_POINTER(yes));
  // A window about to close takes its questions with it.
  g_signal_connect_object(s.parent, "hide", G_CALLBACK(gtk_widget_destroy), dialog,
                          G_CONNECT_SWAPPED);

  gtk_widget_show_all(dialog);
  if (GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), yes)) {
    gtk_widget_set_can_default(button, TRUE);
    gtk_widget_grab_default(button);
    gtk_widget_grab_focus(button);
  }
  gtk_window_present(GTK_WINDOW(dialog));
}

// Blocks the worker until the dialog is answered or the task is cancelled.
bool ask_on_gui(const std::shared_ptr<Shared>& shared, const Prompt& prompt, bool question) {
  if (shared->cancelled) return false;
  auto answer = std::make_shared<Answer>();
  answer->shared = shared;
  on_gui(shared,
         [prompt, question, answer](Shared& s) { show_dialog(s, prompt, question, answer); });
  std::unique_lock lock(shared->mutex);
  shared->answered.wait(lock, [&] { return answer->value.has_value() || shared->cancelled; });
  return answer->value.value_or(false) && !shared->cancelled;
}

Result<void> spawn_new_version(const std::shared_ptr<Shared>& shared, const std::string& appimage) {
  std::vector<std::string> args = own_arguments();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(appimage.c_str()));
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  g_auto(GStrv) environment = environment_for_programs();
  g_autoptr(GError) error = nullptr;
  GPid pid = 0;
  if (!g_spawn_async(nullptr, argv.data(), environment, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                     &pid, &error))
    return Error{error->message};
  // A version that cannot start (not a program, a loader that fails) ends
  // at once with a failure; one that starts is still running after this.
  // A quick clean exit counts as started (it may have found a copy started
  // meanwhile and presented that one).
  for (gint64 waited = 0; waited < kStartGraceUs && !shared->cancelled; waited += kPollUs) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) break;
      return Error{WIFSIGNALED(status)
                       ? "the new version was ended by signal " + std::to_string(WTERMSIG(status))
                       : "the new version ended at once with status " +
                             std::to_string(WEXITSTATUS(status))};
    }
    g_usleep(kPollUs);
  }
  g_spawn_close_pid(pid);
  on_gui(shared, [](Shared& s) {
    if (s.hooks.quit) s.hooks.quit();
  });
  return {};
}

// This copy steps aside first (its storage written, its name given up), so
// the new version starts as the only copy on the data directory.
Result<void> start_new_version(const std::shared_ptr<Shared>& shared, const std::string& appimage) {
  auto stepped_aside = std::make_shared<Answer>();
  stepped_aside->shared = shared;
  on_gui(shared, [stepped_aside](Shared& s) {
    if (!s.hooks.hand_over) return stepped_aside->give(true);
    s.hooks.hand_over([stepped_aside](bool done) { stepped_aside->give(done); });
  });
  {
    std::unique_lock lock(shared->mutex);
    shared->answered.wait(lock,
                          [&] { return stepped_aside->value.has_value() || shared->cancelled; });
    if (shared->cancelled || !*stepped_aside->value) return Error{"the program is closing"};
  }
  Result<void> started = spawn_new_version(shared, appimage);
  if (!started)
    on_gui(shared, [](Shared& s) {
      if (s.hooks.take_back) s.hooks.take_back();
    });
  return started;
}

FlowPorts real_ports(const std::shared_ptr<Shared>& shared) {
  const std::atomic<bool>* cancelled = &shared->cancelled;
  FlowPorts ports;
  ports.fetch_manifest = [cancelled](const std::string& url) {
    return http_get(manifest_request(url), {}, cancelled);
  };
  ports.stage = [](const std::string& target) {
    return stage_archive(target, default_places(target));
  };
  ports.download = [cancelled](const HttpRequest& request, const BodySink& sink,
                               const OnChunk& on_chunk) {
    return http_stream(request, sink, on_chunk, cancelled);
  };
  ports.ask = [shared](const Prompt& p) { return ask_on_gui(shared, p, true); };
  ports.tell = [shared](const Prompt& p) { (void)ask_on_gui(shared, p, false); };
  ports.emit = [shared](std::string_view event, const std::string& payload) {
    on_gui(shared, [event = std::string(event), payload](Shared& s) {
      if (s.hooks.emit) s.hooks.emit(event, payload);
    });
  };
  ports.install = [](const std::string& target, std::span<const std::uint8_t> archive) {
    return install_appimage(target, archive);
  };
  ports.restart = [shared](const std::string& appimage) {
    return start_new_version(shared, appimage);
  };
  return ports;
}

}  // namespace

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all, start, end - start);
    start = end + 1;
  }
  if (!args.empty()) args.erase(args.begin());
  return args;
}

UpdateTask::UpdateTask(FlowSettings settings, GtkWindow* parent, ShellHooks hooks)
    : shared_(std::make_shared<Shared>()) {
  shared_->parent = parent;
  shared_->hooks = std::move(hooks);
  if (parent != nullptr)
    g_object_add_weak_pointer(G_OBJECT(parent), reinterpret_cast<gpointer*>(&shared_->parent));
  worker_ = std::thread([shared = shared_, settings = std::move(settings)] {
    // The flow reports what it can; nothing may end the program from here.
    try {
      (void)run_update_flow(settings, real_ports(shared));
    } catch (...) {
    }
  });
}

UpdateTask::~UpdateTask() {
  shared_->alive = false;
  if (shared_->parent != nullptr)
    g_object_remove_weak_pointer(G_OBJECT(shared_->parent),
                                 reinterpret_cast<gpointer*>(&shared_->parent));
  {
    std::lock_guard lock(shared_->mutex);
    shared_->cancelled = true;
  }
  shared_->answered.notify_all();
  if (worker_.joinable()) worker_.join();
}

}  // namespace orvantide::updater
