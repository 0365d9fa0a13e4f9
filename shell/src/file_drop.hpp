// Files dragged onto the window belong to the shell: it reports them to the
// page as bridge events and WebKit's own drop handling never sees them.
// Drags that start inside the page (text, elements, links) are left alone.
#pragma once

#include <gtk/gtk.h>

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "gref.hpp"

namespace orvantide {

// Local file paths named by a text/uri-list (RFC 2483): comment lines and
// URIs that are not local files are skipped, percent-encoding is decoded.
std::vector<std::string> local_paths_from_uri_list(std::string_view uri_list);

class FileDropHandler {
 public:
  // Called with the event name and its JSON payload.
  using Emit = std::function<void(std::string_view event, const std::string& payload_json)>;

  explicit FileDropHandler(Emit emit);
  ~FileDropHandler();
  FileDropHandler(const FileDropHandler&) = delete;
  FileDropHandler& operator=(const FileDropHandler&) = delete;

  // Connects ahead of WebKit's own drag handlers on `widget`.
  void attach(GtkWidget* widget);

 private:
  enum class Request { Hover, Drop };

  static gboolean on_motion(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer);
  static void on_leave(GtkWidget*, GdkDragContext*, guint, gpointer);
  static gboolean on_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer);
  static void on_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData*, guint, guint,
                      gpointer);
  static gboolean on_leave_settled(gpointer);

  void request(GtkWidget* widget, Request kind, guint time);
  void reset();

  Emit emit_;
  GRef<GdkDragContext> drag_;  // the file drag we own, if any
  std::deque<Request> pending_;
  bool hover_reported_ = false;
  bool dropped_ = false;
  guint leave_source_ = 0;
};

}  // namespace orvantide
