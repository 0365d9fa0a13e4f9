/*
 * Finds the one release version a trusted comment names: words are split on blanks, "file:" words
 * lose their directory and are split again at underscores, and each piece SemVer::parse accepts is
 * compared with earlier finds.
 */
#include "updater/signed_version.hpp"

#include <string>
#include <vector>

namespace orvantide::updater {
namespace {

std::vector<std::string_view> split(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> parts;
  while (!text.empty()) {
    std::size_t end = text.find_first_of(separators);
    // A separator at the front yields no part, so leading separators and runs of them produce no
    // empty words.
    if (end != 0) parts.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return parts;
}

}  // namespace

std::optional<SemVer> signed_version(std::string_view trusted_comment) {
  constexpr std::string_view kFile = "file:";
  std::optional<SemVer> found;
  bool ambiguous = false;
  auto consider = [&](std::string_view word) {
    std::optional<SemVer> version = SemVer::parse(word);
    if (!version) return;
    // Repeats of one version are fine; any second, different version makes the result nullopt.
    if (found && found->to_string() != version->to_string()) ambiguous = true;
    found = std::move(version);
  };
  for (std::string_view word : split(trusted_comment, " \t")) {
    if (word.starts_with(kFile)) {
      std::string_view name = word.substr(kFile.size());
      if (std::size_t slash = name.rfind('/'); slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
      for (std::string_view part : split(name, "_")) consider(part);
    } else {
      consider(word);
    }
  }
  if (ambiguous) return std::nullopt;
  return found;
}

}  // namespace orvantide::updater
