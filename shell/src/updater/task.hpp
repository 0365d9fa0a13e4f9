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

// What the task needs of the shell; all are called on the GUI thread.
struct ShellHooks {
  std::function<void(std::string_view event, const std::string& payload)> emit;
  // Ends the program the way closing the window does (exit status 0).
  std::function<void()> quit;
  // Before the new version starts, which must not find this copy running:
  // closes this copy's window and page, lets their storage be written and
  // gives up the copy's name, then calls `done(true)`; `done(false)` when the
  // copy is closing instead. `done` may come later, on the GUI thread.
  std::function<void(std::function<void(bool)> done)> hand_over;
  // The new version did not start: this copy is the running one again, with
  // its window and page, or ends when another copy has taken over.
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
