#include "file_drop.hpp"

#include "bridge.hpp"

namespace orvantide {
namespace {

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

// Only drags from other programs: a drag started in the page has a source
// widget in this process and is WebKit's business.
bool is_outside_file_drag(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context) != nullptr) return false;
  for (GList* l = gdk_drag_context_list_targets(context); l; l = l->next) {
    if (GDK_POINTER_TO_ATOM(l->data) == uri_list_atom()) return true;
  }
  return false;
}

bool is_this_host(const char* hostname) {
  if (hostname == nullptr || *hostname == '\0') return true;
  return g_ascii_strcasecmp(hostname, "localhost") == 0 ||
         g_ascii_strcasecmp(hostname, g_get_host_name()) == 0;
}

}  // namespace

std::vector<std::string> local_paths_from_uri_list(std::string_view uri_list) {
  std::vector<std::string> paths;
  std::size_t start = 0;
  while (start < uri_list.size()) {
    std::size_t end = uri_list.find('\n', start);
    if (end == std::string_view::npos) end = uri_list.size();
    std::string line(uri_list.substr(start, end - start));
    start = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.pop_back();
    std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    line.erase(0, first);
    g_autofree gchar* hostname = nullptr;
    g_autofree gchar* path = g_filename_from_uri(line.c_str(), &hostname, nullptr);
    if (path != nullptr && is_this_host(hostname)) paths.emplace_back(path);
  }
  return paths;
}

FileDropHandler::FileDropHandler(Emit emit) : emit_(std::move(emit)) {}

FileDropHandler::~FileDropHandler() {
  if (leave_source_ != 0) g_source_remove(leave_source_);
  reset();
}

void FileDropHandler::attach(GtkWidget* widget) {
  // Handlers connected here run before the widget's class handlers, so
  // returning TRUE (or stopping the emission) keeps WebKit out of it.
  g_signal_connect(widget, "drag-motion", G_CALLBACK(on_motion), this);
  g_signal_connect(widget, "drag-leave", G_CALLBACK(on_leave), this);
  g_signal_connect(widget, "drag-drop", G_CALLBACK(on_drop), this);
  g_signal_connect(widget, "drag-data-received", G_CALLBACK(on_data), this);
}

void FileDropHandler::reset() {
  drag_.reset();
  pending_.clear();
  hover_reported_ = false;
  dropped_ = false;
}

void FileDropHandler::request(GtkWidget* widget, Request kind, guint time) {
  pending_.push_back(kind);
  gtk_drag_get_data(widget, drag_.get(), uri_list_atom(), time);
}

gboolean FileDropHandler::on_motion(GtkWidget* widget, GdkDragContext* context, gint, gint,
                                    guint time, gpointer data) {
  auto* self = static_cast<FileDropHandler*>(data);
  if (context != self->drag_.get()) {
    if (!is_outside_file_drag(context)) return FALSE;
    if (self->drag_ != nullptr) {
      // A new drag while an old one never finished: settle the old one.
      if (self->hover_reported_ && !self->dropped_) self->emit_(bridge::kFileDropCancelled, "null");
      self->reset();
    }
    self->drag_ = retain(context);
    // Fetch the list now so hovering can name the files.
    self->request(widget, Request::Hover, time);
  }
  if (self->leave_source_ != 0) {
    // Back over the window before the leave settled.
    g_source_remove(self->leave_source_);
    self->leave_source_ = 0;
  }
  GdkDragAction offered = gdk_drag_context_get_actions(context);
  GdkDragAction action = (offered & GDK_ACTION_COPY)
                             ? GDK_ACTION_COPY
                             : gdk_drag_context_get_suggested_action(context);
  gdk_drag_status(context, action, time);
  return TRUE;
}

void FileDropHandler::on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
  auto* self = static_cast<FileDropHandler*>(data);
  if (context != self->drag_.get()) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // GTK also sends a leave right before a drop; only a leave that is not
  // followed by a drop in the same turn of the main loop is a cancel.
  if (self->leave_source_ == 0) self->leave_source_ = g_idle_add(on_leave_settled, self);
}

gboolean FileDropHandler::on_leave_settled(gpointer data) {
  auto* self = static_cast<FileDropHandler*>(data);
  self->leave_source_ = 0;
  if (!self->dropped_) {
    if (self->hover_reported_) self->emit_(bridge::kFileDropCancelled, "null");
    self->reset();
  }
  return G_SOURCE_REMOVE;
}

gboolean FileDropHandler::on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint,
                                  guint time, gpointer data) {
  auto* self = static_cast<FileDropHandler*>(data);
  if (context != self->drag_.get()) return FALSE;
  self->dropped_ = true;
  self->request(widget, Request::Drop, time);
  return TRUE;
}

void FileDropHandler::on_data(GtkWidget* widget, GdkDragContext* context, gint, gint,
                              GtkSelectionData* selection, guint, guint time, gpointer data) {
  auto* self = static_cast<FileDropHandler*>(data);
  if (context != self->drag_.get() || self->pending_.empty()) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");

  Request kind = self->pending_.front();
  self->pending_.pop_front();
  std::vector<std::string> paths;
  if (gtk_selection_data_get_length(selection) > 0) {
    const guchar* bytes = gtk_selection_data_get_data(selection);
    paths = local_paths_from_uri_list(std::string_view(reinterpret_cast<const char*>(bytes),
                                                       gtk_selection_data_get_length(selection)));
  }
  if (kind == Request::Hover) {
    // The drop may already be under way; its own answer reports it.
    if (!self->dropped_) {
      self->emit_(bridge::kFileDropHover, bridge::paths_payload(paths));
      self->hover_reported_ = true;
    }
    return;
  }
  self->emit_(bridge::kFileDrop, bridge::paths_payload(paths));
  gtk_drag_finish(context, TRUE, FALSE, time);
  self->reset();
}

}  // namespace orvantide
