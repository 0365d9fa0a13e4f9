// Start-up update check: once, in the background, only when running as an
// AppImage. The check reaches the user only through the shell's dialogs.
#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "config.hpp"
#include "updater/task.hpp"

namespace orvantide {

// The running task, or nullptr when this run does not check (the updater
// is off, or the program does not run as an AppImage). The task must not
// outlive the shell's hooks; destroying it abandons the update.
std::unique_ptr<updater::UpdateTask> start_update_check(const PackageConfig& package,
                                                        const UpdaterConfig& updater,
                                                        GtkWindow* parent,
                                                        updater::ShellHooks hooks);

}  // namespace orvantide
