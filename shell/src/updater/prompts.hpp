// What the updater's dialogs say.
#pragma once

#include <string>
#include <string_view>

namespace orvantide::updater {

struct Prompt {
  std::string title;
  std::string text;
};

// The yes/no question before downloading a newer release.
Prompt install_prompt(std::string_view product_name, std::string_view new_version,
                      std::string_view current_version, std::string_view notes);

// The yes/no question after a successful installation.
Prompt restart_prompt();

// A notice (OK only) when the installed version could not be started.
Prompt restart_failed_notice(std::string_view product_name, std::string_view reason);

}  // namespace orvantide::updater
