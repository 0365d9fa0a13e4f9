// Semantic versions (semver.org 2.0.0): the program's own version and the
// release versions the updater compares against it.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvantide {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // dot-separated pre-release identifiers
  std::vector<std::string> build;  // build metadata; not part of precedence

  // Accepts "MAJOR.MINOR.PATCH[-pre][+build]"; a leading "v" is tolerated
  // because release manifests often carry one.
  static std::optional<SemVer> parse(std::string_view text);

  std::string to_string() const;

  // Precedence order: build metadata is ignored, a pre-release sorts before
  // its release, numeric identifiers compare numerically and below
  // alphanumeric ones.
  std::strong_ordering operator<=>(const SemVer& other) const;
  bool operator==(const SemVer& other) const { return std::is_eq(*this <=> other); }
};

}  // namespace orvantide
