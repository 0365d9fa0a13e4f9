// The update flow as the shell runs it: one background thread for network
// and disk, dialogs and page events on the GUI thread. Destroying the task
// (the shell ending) cancels a download or a pending question and waits for
// the thread; an installation under way is finished first.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "updater/flow.hpp"

namespace orvantide::updater {

// What the task needs of the shell; both are called on the GUI thread.
struct ShellHooks {
  std::function<void(std::string_view event, const std::string& payload)> emit;
  // Ends the program the way closing the window does (exit status 0).
  std::function<void()> quit;
  // Just before the new version starts; it must not find this copy running.
  // Called on the worker thread.
  std::function<void()> hand_over;
  // The new version did not start: this copy is the running one again.
  // Called on the worker thread.
  std::function<void()> take_back;
};

class UpdateTask {
 public:
  // Starts the thread. Call on the GUI thread; `parent` is the main window.
  UpdateTask(FlowSettings settings, GtkWindow* parent, ShellHooks hooks);
  UpdateTask(const UpdateTask&) = delete;
  UpdateTask& operator=(const UpdateTask&) = delete;
  ~UpdateTask();

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  std::thread worker_;
};

// The arguments this process was started with, without the program itself.
std::vector<std::string> own_arguments();

}  // namespace orvantide::updater
