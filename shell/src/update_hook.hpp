// Start-up update check: once, in the background, only when running as an
// AppImage. The check reaches the user only through the shell's dialogs.
#pragma once

#include <gtk/gtk.h>

#include "config.hpp"

namespace orvantide {

void start_update_check(const AppConfig& config, GtkWindow* parent);

}  // namespace orvantide
