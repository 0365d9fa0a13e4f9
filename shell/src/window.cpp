/*
 * Builds the single top-level GTK window from a WindowConfig and reads its state back for the
 * bridge, using the configuration itself until the window is realised.
 */
#include "window.hpp"

namespace orvantide {

GtkWidget* make_window(const WindowConfig& wc, const WindowIcon& icon) {
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (widget == nullptr) return nullptr;
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_widget_set_name(widget, wc.label.c_str());
  gtk_window_set_role(window, wc.label.c_str());
  gtk_window_set_title(window, wc.title.c_str());
  gtk_window_set_default_size(window, static_cast<gint>(wc.width), static_cast<gint>(wc.height));
  gtk_window_set_resizable(window, wc.resizable);
  gtk_window_set_decorated(window, wc.decorations);
  gtk_window_set_deletable(window, wc.closable);
  gtk_window_set_position(window, wc.center ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
  gtk_window_set_keep_above(window, wc.always_on_top);
  gtk_window_set_skip_taskbar_hint(window, wc.skip_taskbar);
  // Focus is always accepted; only whether the window takes focus when first mapped follows the
  // configuration's focus flag.
  gtk_window_set_accept_focus(window, TRUE);
  gtk_window_set_focus_on_map(window, wc.focus);
  if (wc.maximized) gtk_window_maximize(window);
  if (wc.fullscreen) gtk_window_fullscreen(window);

  // The icon is used only when the buffer holds exactly four bytes per pixel, e.g. 32 × 32 needs
  // 4096 bytes; a zero width is refused even though it would match an empty buffer.
  if (icon.rgba.size() == static_cast<std::size_t>(icon.width) * icon.height * 4 &&
      icon.width > 0) {
    // The pixbuf points straight at icon.rgba with a row stride of width × 4 and no free function,
    // so it neither copies nor frees those bytes.
    g_autoptr(GdkPixbuf) pixbuf =
        gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                 icon.height, icon.width * 4, nullptr, nullptr);
    gtk_window_set_icon(window, pixbuf);
  }
  return widget;
}

bridge::WindowState window_state(GtkWidget* widget, const WindowConfig& wc) {
  bridge::WindowState s;
  s.label = wc.label;
  s.title = wc.title;
  // In this branch minimized and scale_factor keep WindowState's defaults.
  if (widget == nullptr || !gtk_widget_get_realized(widget)) {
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
  GtkWindow* window = GTK_WINDOW(widget);
  if (const char* title = gtk_window_get_title(window)) s.title = title;
  gtk_window_get_size(window, &s.width, &s.height);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  // A realised widget without a GdkWindow reports no state flags, so it reads as neither
  // maximized, minimized nor fullscreen.
  GdkWindowState flags = gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState(0);
  s.maximized = (flags & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  s.minimized = (flags & GDK_WINDOW_STATE_ICONIFIED) != 0;
  s.fullscreen = (flags & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  s.focused = gtk_window_is_active(window);
  // A minimised window counts as not visible even though the widget itself is still shown.
  s.visible = gtk_widget_get_visible(widget) && !s.minimized;
  s.resizable = gtk_window_get_resizable(window);
  s.decorated = gtk_window_get_decorated(window);
  s.scale_factor = gtk_widget_get_scale_factor(widget);
  return s;
}

}  // namespace orvantide
