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
