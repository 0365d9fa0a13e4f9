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

// Gives up the copy's name on the session bus, so the next start becomes a
// copy of its own instead of presenting this one. Safe from any thread;
// does nothing when the application is not registered on a bus.
void release_application_name(GApplication* app);

// Takes the name back after a hand-over that failed, so starts present this
// copy again. False when another copy took the name meanwhile.
bool reclaim_application_name(GApplication* app);

}  // namespace orvantide
