// The program's one window: made from its configuration, and its state as the
// page's bridge reports it.
#pragma once

#include <gtk/gtk.h>

#include "bridge.hpp"
#include "config.hpp"

namespace orvantide {

// A new top-level window set up from `config`, showing `icon` when it is a
// whole image; nullptr when GTK cannot make one. Not shown yet.
GtkWidget* make_window(const WindowConfig& config, const WindowIcon& icon);

// The window's state now; before it is realised (or without one), what
// `config` is about to make it.
bridge::WindowState window_state(GtkWidget* widget, const WindowConfig& config);

}  // namespace orvantide
