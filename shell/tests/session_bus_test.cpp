/*
 * Checks that withholding the session bus address leaves a process that inherits the shell's
 * environment unable to reach the bus, while programs the shell starts still get the address it
 * was given. One test points the variable at a fixed address and withholds it. It then expects a
 * connection to the inherited address to fail, and expects both the environment from
 * environment_for_programs and a launch context passed through give_session_bus_back to carry the
 * original address. The other test drives with_session_bus directly with a given address and with
 * none.
 */
#include "session_bus.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace orvantide {
namespace {

constexpr const char* kVariable = "DBUS_SESSION_BUS_ADDRESS";

// Returns nullopt when the variable is missing, so a test can tell "no address" apart from an
// empty one.
std::optional<std::string> lookup(GStrv environment) {
  const gchar* value = g_environ_getenv(environment, kVariable);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(WithheldSessionBus, ProgramsTheShellStartsGetTheBusItWasGivenAndWebKitsProcessesNone) {
  // The caller's value is kept so that the process environment can be put back at the end of the
  // test.
  const char* before = g_getenv(kVariable);
  const std::optional<std::string> kept =
      before ? std::optional<std::string>(before) : std::nullopt;
  g_setenv(kVariable, "unix:path=/run/user/1000/bus", TRUE);

  withhold_session_bus_from_web_processes();
  // What a process inheriting this environment finds: no bus to connect to.
  g_autofree gchar* inherited =
      g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // An address still resolves here, so the failure expected next comes from connecting to it, not
  // from looking it up.
  ASSERT_NE(inherited, nullptr);
  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusConnection) connection = g_dbus_connection_new_for_address_sync(
      inherited,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  EXPECT_EQ(connection, nullptr);
  // A second call must not take the withheld address for the given one.
  withhold_session_bus_from_web_processes();

  // HOME is one sample showing that the rest of the shell's own environment passes through
  // unchanged.
  g_auto(GStrv) programs = environment_for_programs();
  EXPECT_EQ(lookup(programs), "unix:path=/run/user/1000/bus");
  g_auto(GStrv) own = g_get_environ();
  EXPECT_STREQ(g_environ_getenv(programs, "HOME"), g_environ_getenv(own, "HOME"));

  g_autoptr(GAppLaunchContext) launch = g_app_launch_context_new();
  give_session_bus_back(launch);
  g_auto(GStrv) launched = g_app_launch_context_get_environment(launch);
  EXPECT_EQ(lookup(launched), "unix:path=/run/user/1000/bus");

  if (kept) {
    g_setenv(kVariable, kept->c_str(), TRUE);
  } else {
    g_unsetenv(kVariable);
  }
}

// with_session_bus with nullopt removes a variable the environment already had; with a value it
// adds the variable and keeps the other entries, such as HOME.
TEST(WithheldSessionBus, ABusFoundWithoutTheVariableIsFoundTheSameWayAgain) {
  // Given no address, programs get none either and look for the bus as the
  // shell did.
  g_auto(GStrv) with = with_session_bus(
      g_environ_setenv(nullptr, kVariable, "unix:path=/dev/null", TRUE), std::nullopt);
  EXPECT_EQ(lookup(with), std::nullopt);
  g_auto(GStrv) given = with_session_bus(g_environ_setenv(nullptr, "HOME", "/home/ada", TRUE),
                                         "unix:path=/run/user/7/bus");
  EXPECT_EQ(lookup(given), "unix:path=/run/user/7/bus");
  EXPECT_STREQ(g_environ_getenv(given, "HOME"), "/home/ada");
}

}  // namespace
}  // namespace orvantide
