#include "update_hook.hpp"

namespace orvantide {

// The updater plugs in here; until then there is nothing to check.
void start_update_check(const AppConfig&, GtkWindow*) {}

}  // namespace orvantide
