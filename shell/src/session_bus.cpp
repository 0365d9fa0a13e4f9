/*
 * Takes the session bus address out of this process's environment once, keeping the original in a
 * process-wide record, so that processes WebKit starts afterwards inherit an address that leads
 * nowhere. The give-back functions read that record to restore the original address, or its
 * absence, for programs the shell launches.
 */
#include "session_bus.hpp"

namespace orvantide {
namespace {

constexpr const char* kVariable = "DBUS_SESSION_BUS_ADDRESS";
// A well-formed address of something that is not a bus: a connection fails
// at once, without a search for another bus.
constexpr const char* kNoBus = "unix:path=/dev/null";

// withheld tells whether the swap happened. address stays empty when the variable was unset, and
// giving back then removes the variable rather than setting it.
struct Given {
  bool withheld = false;
  std::optional<std::string> address;
};

Given& given() {
  static Given value;
  return value;
}

}  // namespace

void withhold_session_bus_from_web_processes() {
  Given& g = given();
  if (g.withheld) return;
  g.withheld = true;
  if (const char* address = g_getenv(kVariable)) g.address = address;
  g_setenv(kVariable, kNoBus, TRUE);
}

GStrv with_session_bus(GStrv environment, const std::optional<std::string>& address) {
  return address ? g_environ_setenv(environment, kVariable, address->c_str(), TRUE)
                 : g_environ_unsetenv(environment, kVariable);
}

GStrv environment_for_programs() {
  GStrv environment = g_get_environ();
  const Given& g = given();
  return g.withheld ? with_session_bus(environment, g.address) : environment;
}

void give_session_bus_back(GAppLaunchContext* context) {
  const Given& g = given();
  if (!g.withheld) return;
  if (g.address) {
    g_app_launch_context_setenv(context, kVariable, g.address->c_str());
  } else {
    g_app_launch_context_unsetenv(context, kVariable);
  }
}

}  // namespace orvantide
