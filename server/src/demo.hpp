// The demo account and its library, seeded by --demo.
#pragma once

#include <string>

#include "service.hpp"

namespace orvantide::server {

inline constexpr const char* kDemoEmail = "demo@orvantide.local";

// Creates the demo account (or resets its password to the given one) and,
// when its library is empty, converts the demo documents through the
// pipeline, taking earlier conversions from the data directory's cache.
void seed_demo(Service& service, const std::string& password);

}  // namespace orvantide::server
