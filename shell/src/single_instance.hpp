// One running copy per user and data directory: the GtkApplication id names
// the data directory, so a start with another XDG data home is its own copy.
#pragma once

#include <gio/gio.h>

#include <string>
#include <string_view>

namespace orvantide {

// `identifier` followed by one element derived from `data_dir`; always a
// valid application id (and so a valid D-Bus name). `data_dir` is taken as
// written: pass the canonical path prepare_data_dir() gives.
std::string application_id(std::string_view identifier, std::string_view data_dir);

// The action a running copy keeps enabled while other starts should present
// it; disabled while it is on its way out. A copy without it (an older
// version) is presented.
inline constexpr const char* kWelcomeAction = "welcome-starts";

// Whether the copy that `app` (registered, remote) reaches welcomes starts.
bool remote_welcomes_starts(GApplication* app);

// Waits until nobody owns `name` on `bus`; false when `timeout_ms` passed
// first. Turns a context of its own, so nothing else of the program runs
// meanwhile.
bool wait_until_unowned(GDBusConnection* bus, const char* name, guint timeout_ms);

// Gives up the copy's name on the session bus, so the next start becomes a
// copy of its own instead of presenting this one. Safe from any thread;
// does nothing when the application is not registered on a bus.
void release_application_name(GApplication* app);

// Takes the name back after a hand-over that failed, so starts present this
// copy again. False when another copy took the name meanwhile.
bool reclaim_application_name(GApplication* app);

}  // namespace orvantide
