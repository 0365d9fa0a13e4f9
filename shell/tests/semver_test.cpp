/*
 * Checks SemVer::parse against semantic-versioning rules: what it accepts and how to_string writes
 * it back, what it refuses, the precedence order, and that build metadata plays no part in
 * comparison.
 */
#include "semver.hpp"

#include <gtest/gtest.h>

namespace orvantide {
namespace {

TEST(SemVer, ParsesValidVersions) {
  struct Case {
    const char* text;
    const char* canonical;
  };
  // A leading v is accepted and left out of the canonical form.
  const Case cases[] = {
      {"0.1.4", "0.1.4"},
      {"v1.2.3", "1.2.3"},
      {"10.20.30", "10.20.30"},
      {"1.0.0-alpha.1", "1.0.0-alpha.1"},
      {"1.0.0-0.3.7", "1.0.0-0.3.7"},
      {"1.0.0-x-y.z--", "1.0.0-x-y.z--"},
      {"1.0.0+20130313144700", "1.0.0+20130313144700"},
      {"1.0.0-beta+exp.sha.5114f85", "1.0.0-beta+exp.sha.5114f85"},
      {"1.0.0+001", "1.0.0+001"},  // leading zeros are fine in build metadata
  };
  for (const Case& c : cases) {
    auto v = SemVer::parse(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    EXPECT_EQ(v->to_string(), c.canonical) << c.text;
  }
}

TEST(SemVer, RejectsInvalidVersions) {
  // Refused: missing or extra parts, leading zeros in numbers and numeric pre-release identifiers,
  // empty identifiers or suffixes, an underscore, surrounding spaces, signs, and a major number
  // too large for its type.
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "1.2.3-",
                           "1.2.3+", "1.2.3-01", "1.2.3-a..b", "1.2.3-a_b", "a.b.c", "1.2.3 ",
                           " 1.2.3", "-1.2.3", "1.2.-3", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(SemVer::parse(text).has_value()) << '"' << text << '"';
  }
}

TEST(SemVer, OrdersByPrecedence) {
  // Each is lower than the next.
  const char* ascending[] = {"0.1.3",      "0.1.4-rc.1",   "0.1.4",         "0.1.10",
                             "0.2.0",      "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
                             "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
                             "1.0.0",      "2.0.0",        "10.0.0"};
  // Numbers compare as numbers (0.1.10 after 0.1.4, beta.11 after beta.2). A pre-release sorts
  // before its release, and a shorter identifier list sorts first when the shared identifiers are
  // equal.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto lo = *SemVer::parse(ascending[i]);
    auto hi = *SemVer::parse(ascending[i + 1]);
    EXPECT_LT(lo, hi) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(hi, lo) << ascending[i + 1] << " > " << ascending[i];
  }
}

TEST(SemVer, BuildMetadataDoesNotOrder) {
  EXPECT_EQ(*SemVer::parse("1.2.3+a"), *SemVer::parse("1.2.3+b"));
  // Equal despite differing metadata and the v prefix.
  EXPECT_EQ(*SemVer::parse("1.2.3"), *SemVer::parse("v1.2.3+build.7"));
}

}  // namespace
}  // namespace orvantide
