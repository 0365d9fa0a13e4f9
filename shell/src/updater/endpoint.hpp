// Where this program asks for releases: the endpoint URL placeholders and
// the key under which a release manifest lists this platform.
#pragma once

#include <string>
#include <string_view>

namespace orvantide::updater {

inline constexpr std::string_view kTarget = "linux";
inline constexpr std::string_view kArch = "x86_64";
inline constexpr std::string_view kPlatformKey = "linux-x86_64";

// Replaces every "{{current_version}}", "{{target}}" and "{{arch}}".
std::string fill_endpoint(std::string_view url, std::string_view current_version);

}  // namespace orvantide::updater
