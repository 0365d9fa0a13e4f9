#include "single_instance.hpp"

#include <glib.h>

namespace orvantide {

std::string application_id(std::string_view identifier, std::string_view data_dir) {
  g_autofree gchar* digest = g_compute_checksum_for_data(
      G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(data_dir.data()), data_dir.size());
  // An element may not start with a digit; 16 hex digits are plenty to tell
  // one user's data homes apart.
  return std::string(identifier) + ".d" + std::string(digest, 16);
}

bool remote_welcomes_starts(GApplication* app) {
  auto* actions = G_ACTION_GROUP(app);
  return !g_action_group_has_action(actions, kWelcomeAction) ||
         g_action_group_get_action_enabled(actions, kWelcomeAction);
}

bool wait_until_unowned(GDBusConnection* bus, const char* name, guint timeout_ms) {
  g_autoptr(GMainContext) context = g_main_context_new();
  g_main_context_push_thread_default(context);
  struct Wait {
    bool unowned = false;
    bool timed_out = false;
    bool unwatched = false;
  } wait;
  // Tells at once when the name has no owner now.
  guint watch = g_bus_watch_name_on_connection(
      bus, name, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
      +[](GDBusConnection*, const gchar*, gpointer data) {
        static_cast<Wait*>(data)->unowned = true;
      },
      &wait, +[](gpointer data) { static_cast<Wait*>(data)->unwatched = true; });
  g_autoptr(GSource) timeout = g_timeout_source_new(timeout_ms);
  g_source_set_callback(
      timeout,
      +[](gpointer data) -> gboolean {
        static_cast<Wait*>(data)->timed_out = true;
        return G_SOURCE_REMOVE;
      },
      &wait, nullptr);
  g_source_attach(timeout, context);
  while (!wait.unowned && !wait.timed_out) g_main_context_iteration(context, TRUE);
  g_source_destroy(timeout);
  g_bus_unwatch_name(watch);
  // The watch's last messages are delivered on this context.
  while (!wait.unwatched) g_main_context_iteration(context, TRUE);
  g_main_context_pop_thread_default(context);
  return wait.unowned;
}

void release_application_name(GApplication* app) {
  GDBusConnection* bus = g_application_get_dbus_connection(app);
  const gchar* id = g_application_get_application_id(app);
  if (bus == nullptr || id == nullptr) return;
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
      g_variant_new("(s)", id), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      nullptr);
}

bool reclaim_application_name(GApplication* app) {
  GDBusConnection* bus = g_application_get_dbus_connection(app);
  const gchar* id = g_application_get_application_id(app);
  if (bus == nullptr || id == nullptr) return false;
  // The application's objects stay exported on the connection, so owning the
  // name again is all a later start needs to reach this copy.
  constexpr guint32 kDoNotQueue = 4;
  constexpr guint32 kPrimaryOwner = 1;
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", id, kDoNotQueue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, nullptr);
  guint32 result = 0;
  if (reply != nullptr) g_variant_get(reply, "(u)", &result);
  return result == kPrimaryOwner;
}

}  // namespace orvantide
