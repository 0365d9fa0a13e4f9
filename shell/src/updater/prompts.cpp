/*
 * Builds the title and text of the updater's three dialogs by plain concatenation; nothing is
 * escaped or trimmed, so names, versions, notes and the failure reason appear exactly as passed,
 * and empty notes leave the "Release Notes:" heading with nothing below it.
 */
#include "updater/prompts.hpp"

namespace orvantide::updater {

Prompt install_prompt(std::string_view product_name, std::string_view new_version,
                      std::string_view current_version, std::string_view notes) {
  // A std::string copy is needed because operator+ does not join two string_views.
  std::string product(product_name);
  return Prompt{
      .title = "A new version of " + product + " is available! ",
      .text = product + " " + std::string(new_version) + " is now available -- you have " +
              std::string(current_version) +
              ".\n\nWould you like to install it now?\n\nRelease Notes:\n" + std::string(notes),
  };
}

Prompt restart_prompt() {
  return Prompt{
      .title = "Ready to Restart",
      .text = "The installation was successful, do you want to restart the application now?",
  };
}

Prompt restart_failed_notice(std::string_view product_name, std::string_view reason) {
  std::string product(product_name);
  return Prompt{
      .title = "Could Not Restart",
      .text = "The update was installed, but the new version could not be started (" +
              std::string(reason) + ").\n\n" + product +
              " keeps running; the new version starts the next time you open it.",
  };
}

}  // namespace orvantide::updater
