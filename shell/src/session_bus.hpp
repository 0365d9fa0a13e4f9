// WebKit's web processes put a media player of their own on the session bus
// for any page that plays sound (the page's title, no cover, no chapter),
// and this WebKit has no setting that stops it. The shell has its own
// player, and desktops and media keys must find only that one, so WebKit's
// processes are started without a session bus: they inherit an address
// that names none. The shell's own connection is made before and stays;
// programs the shell starts get the session bus back.
#pragma once

#include <gio/gio.h>

#include <optional>
#include <string>

namespace orvantide {

// Call before the web context is made and before other threads start (the
// environment is not thread-safe). Later calls do nothing.
void withhold_session_bus_from_web_processes();

// The environment for a program the shell starts: this process's, with the
// session bus address it was given (or none, when it was given none).
GStrv environment_for_programs();

// The same for a program started through `context`.
void give_session_bus_back(GAppLaunchContext* context);

// `environment` with `address` as the session bus address, or without one.
GStrv with_session_bus(GStrv environment, const std::optional<std::string>& address);

}  // namespace orvantide
