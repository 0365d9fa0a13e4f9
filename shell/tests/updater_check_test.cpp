/*
 * Exercises check_for_update against a fake fetcher, with the running version fixed at 0.1.4. A
 * table of manifest bodies checks which of them yield an update, which yield none, and which fail,
 * and with what message. A second table gives three endpoints and checks which URLs are asked, in
 * what order, and what comes out. Further tests cover the default for notes, placeholder filling
 * in endpoint URLs, and the RFC 3339 check applied to pub_date.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "updater/check.hpp"
#include "updater/endpoint.hpp"
#include "updater/manifest.hpp"

namespace orvantide::updater {
namespace {

// The baseline every case is compared against; the dereference assumes the literal parses.
const SemVer kCurrent = *SemVer::parse("0.1.4");

// Answers each URL from a table and records what was asked.
struct FakeRemote {
  // Keyed by the full URL, scheme included.
  std::map<std::string, Result<HttpResponse>> answers;
  std::vector<std::string> asked;

  // The returned fetcher captures this, so the FakeRemote must outlive every call made through it;
  // each test keeps both in one scope.
  FetchManifest fetch() {
    return [this](const std::string& url) -> Result<HttpResponse> {
      asked.push_back(url);
      auto it = answers.find(url);
      // Any URL without an entry behaves as an unreachable host.
      if (it == answers.end()) return Error{"Could not resolve host"};
      return it->second;
    };
  }
};

HttpResponse ok(std::string body) { return {200, "OK", std::move(body)}; }

// A single endpoint that always answers 200 with `body`.
Result<std::optional<Update>> check_one(const std::string& body) {
  FakeRemote remote;
  remote.answers.emplace("https://h/latest.json", ok(body));
  return check_for_update({"https://h/latest.json"}, kCurrent, remote.fetch());
}

TEST(UpdateCheck, ManifestTable) {
  struct Case {
    const char* name;
    std::string body;
    // Expected: an update to this version and URL, none (""), or an error
    // starting with `error`.
    std::string version;
    std::string url;
    std::string error;
  };
  // A JSON member spliced into the bodies; every case that expects an update also expects this
  // value back as the download signature.
  const std::string sig = R"("signature":"c2ln")";
  // The cases pick `linux-x86_64` from `platforms` and prefer it over a top-level url. A single
  // leading lowercase v or a run of them is stripped, but not a capital V. Pre-releases and build
  // metadata are compared against 0.1.4, and a missing platform only fails when the release is
  // newer. A newer release with no entry for `linux-x86_64` is an error, while an older one is
  // simply no update.
  const Case cases[] = {
      {"dynamic shape", R"({"version":"0.2.0","url":"https://h/a.tar.gz",)" + sig + "}", "0.2.0",
       "https://h/a.tar.gz", ""},
      {"static shape",
       R"({"version":"0.2.0","platforms":{"darwin-aarch64":{"url":"https://h/mac",)" + sig +
           R"(},"linux-x86_64":{"url":"https://h/linux",)" + sig + "}}}",
       "0.2.0", "https://h/linux", ""},
      {"platforms win over top-level url",
       R"({"version":"0.2.0","url":"https://h/top",)" + sig +
           R"(,"platforms":{"linux-x86_64":{"url":"https://h/linux",)" + sig + "}}}",
       "0.2.0", "https://h/linux", ""},
      {"name instead of version", R"({"name":"0.3.0","url":"https://h/a",)" + sig + "}", "0.3.0",
       "https://h/a", ""},
      {"leading v", R"({"version":"v0.2.0","url":"https://h/a",)" + sig + "}", "0.2.0",
       "https://h/a", ""},
      {"several leading v", R"({"version":"vv0.2.0","url":"https://h/a",)" + sig + "}", "0.2.0",
       "https://h/a", ""},
      {"valid pub_date, notes, unknown fields",
       R"({"version":"0.2.0","notes":"Faster","pub_date":"2024-02-29T23:59:60.123-07:30","x":[1],"url":"https://h/a",)" +
           sig + "}",
       "0.2.0", "https://h/a", ""},
      {"pre-release of a newer version",
       R"({"version":"0.1.5-rc.1","url":"https://h/a",)" + sig + "}", "0.1.5-rc.1", "https://h/a",
       ""},
      // Build metadata does not make a release newer, or it would install
      // again on every start.
      {"build metadata on the same version",
       R"({"version":"0.1.4+build.2","url":"https://h/a",)" + sig + "}", "", "", ""},
      {"build metadata on a newer version",
       R"({"version":"0.1.5+build.1","url":"https://h/a",)" + sig + "}", "0.1.5+build.1",
       "https://h/a", ""},
      {"equal", R"({"version":"0.1.4","url":"https://h/a",)" + sig + "}", "", "", ""},
      {"older", R"({"version":"0.1.3","url":"https://h/a",)" + sig + "}", "", "", ""},
      {"pre-release of the running version",
       R"({"version":"0.1.4-rc.9","url":"https://h/a",)" + sig + "}", "", "", ""},
      // Not newer, so the missing platform does not matter.
      {"older static without our platform", R"({"version":"0.1.0","platforms":{}})", "", "", ""},
      {"newer static without our platform",
       R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"https://h/w",)" + sig + "}}}",
       "", "", "the platform `linux-x86_64` was not found in the response `platforms` object"},
      {"no version", R"({"url":"https://h/a",)" + sig + "}", "", "",
       "Invalid release manifest: missing field `version`"},
      {"version not a string", R"({"version":2,"url":"https://h/a",)" + sig + "}", "", "",
       "Invalid release manifest: `version` must be a string"},
      {"version does not parse", R"({"version":"0.2","url":"https://h/a",)" + sig + "}", "", "",
       "Invalid release manifest: `version` is not a semantic version"},
      {"capital V is not stripped", R"({"version":"V0.2.0","url":"https://h/a",)" + sig + "}", "",
       "", "Invalid release manifest: `version` is not a semantic version"},
      {"bad pub_date",
       R"({"version":"0.2.0","pub_date":"2024-02-30T00:00:00Z","url":"https://h/a",)" + sig + "}",
       "", "", "Invalid release manifest: `pub_date` is not an RFC 3339 date-time"},
      {"dynamic without url", R"({"version":"0.2.0",)" + sig + "}", "", "",
       "Invalid release manifest: missing field `url`"},
      {"dynamic without signature", R"({"version":"0.2.0","url":"https://h/a"})", "", "",
       "Invalid release manifest: missing field `signature`"},
      {"url not a URL", R"({"version":"0.2.0","url":"no scheme",)" + sig + "}", "", "",
       "Invalid release manifest: `url` is not a valid URL"},
      {"platform entry without signature",
       R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://h/a"}}})", "", "",
       "Invalid release manifest: missing field `signature` in platform `linux-x86_64`"},
      {"not an object", R"(["0.2.0"])", "", "", "Invalid release manifest: "},
      {"not JSON", "<html>503</html>", "", "", "the release manifest is not JSON"},
  };
  for (const Case& c : cases) {
    auto result = check_one(c.body);
    // Only the start of the message is checked, so "not an object" passes with any detail after
    // the common prefix.
    if (!c.error.empty()) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_TRUE(result.error().message.starts_with(c.error))
          << c.name << ": " << result.error().message;
      continue;
    }
    ASSERT_TRUE(result) << c.name << ": " << result.error().message;
    // An empty expected version means the check succeeded but found nothing newer.
    if (c.version.empty()) {
      EXPECT_FALSE(result->has_value()) << c.name;
      continue;
    }
    ASSERT_TRUE(result->has_value()) << c.name;
    // The version comes back normalised: "v0.2.0" and "vv0.2.0" both print as 0.2.0, and
    // "0.1.5+build.1" keeps its build metadata.
    EXPECT_EQ((*result)->version.to_string(), c.version) << c.name;
    EXPECT_EQ((*result)->download.url, c.url) << c.name;
    EXPECT_EQ((*result)->download.signature, "c2ln") << c.name;
  }
}

// A null notes value is read the same as a missing one, and the newline in the first body survives
// as is.
TEST(UpdateCheck, NotesDefaultToEmpty) {
  auto with = check_one(
      R"({"version":"1.0.0","notes":"Line 1\nLine 2","url":"https://h/a","signature":"s"})");
  auto without =
      check_one(R"({"version":"1.0.0","notes":null,"url":"https://h/a","signature":"s"})");
  ASSERT_TRUE(with && *with && without && *without);
  EXPECT_EQ((*with)->notes, "Line 1\nLine 2");
  EXPECT_EQ((*without)->notes, "");
}

TEST(UpdateCheck, EndpointLoop) {
  const std::string valid = R"({"version":"0.2.0","url":"https://h/a","signature":"s"})";
  const std::string invalid = R"({"version":"zero"})";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Result<HttpResponse>>> answers;  // "a", "b", "c" in order
    std::vector<std::string> asked;
    std::string outcome;  // "update", "none" or the error's start
  };
  using R = Result<HttpResponse>;
  // In "unreachable and 5xx move on", a has no answer, b answers 503 and c is valid, so all three
  // are asked. A 204 reply or a body that is not JSON stops at the first endpoint. In "the
  // remembered error wins", a's invalid manifest is the error reported after b and c fail, not the
  // generic one.
  const Case cases[] = {
      {"first valid ends the loop", {{"a", R(ok(valid))}, {"b", R(ok(valid))}}, {"a"}, "update"},
      {"unreachable and 5xx move on",
       {{"b", R(HttpResponse{503, "Service Unavailable", valid})}, {"c", R(ok(valid))}},
       {"a", "b", "c"},
       "update"},
      {"3xx left unfollowed moves on",
       {{"a", R(HttpResponse{301, "", ""})}, {"b", R(ok(valid))}},
       {"a", "b"},
       "update"},
      {"invalid manifest moves on",
       {{"a", R(ok(invalid))}, {"b", R(ok(valid))}},
       {"a", "b"},
       "update"},
      {"204 ends at once",
       {{"a", R(HttpResponse{204, "No Content", ""})}, {"b", R(ok(valid))}},
       {"a"},
       "none"},
      {"not JSON ends at once",
       {{"a", R(ok("oops"))}, {"b", R(ok(valid))}},
       {"a"},
       "the release manifest is not JSON"},
      {"the remembered error wins",
       {{"a", R(ok(invalid))}},
       {"a", "b", "c"},
       "Invalid release manifest: `version` is not a semantic version"},
      {"nothing answers",
       {},
       {"a", "b", "c"},
       "Could not fetch a valid release JSON from the remote"},
  };
  for (const Case& c : cases) {
    FakeRemote remote;
    for (const auto& [url, answer] : c.answers) remote.answers.emplace("https://" + url, answer);
    auto result =
        check_for_update({"https://a", "https://b", "https://c"}, kCurrent, remote.fetch());
    std::vector<std::string> asked;
    for (const std::string& url : remote.asked) asked.push_back(url.substr(8));
    EXPECT_EQ(asked, c.asked) << c.name;
    if (c.outcome == "update") {
      EXPECT_TRUE(result && result->has_value()) << c.name;
    } else if (c.outcome == "none") {
      EXPECT_TRUE(result && !result->has_value()) << c.name;
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_TRUE(result.error().message.starts_with(c.outcome))
          << c.name << ": " << result.error().message;
    }
  }
}

TEST(UpdateCheck, EndpointPlaceholdersAreFilled) {
  // Every occurrence of a placeholder is filled, so current_version appears twice in the result.
  EXPECT_EQ(fill_endpoint("https://h/{{target}}/{{arch}}/{{current_version}}?v={{current_version}}",
                          "0.1.4"),
            "https://h/linux/x86_64/0.1.4?v=0.1.4");
  EXPECT_EQ(fill_endpoint("https://h/desktop-bundles/latest.json", "0.1.4"),
            "https://h/desktop-bundles/latest.json");
  // Unknown or broken placeholders stay as written.
  EXPECT_EQ(fill_endpoint("https://h/{{os}}/{{target}", "0.1.4"), "https://h/{{os}}/{{target}");

  // The fake has no answers, so the result is thrown away; only the URL actually asked matters,
  // and it shows the endpoint was filled with kCurrent before fetching.
  FakeRemote remote;
  (void)check_for_update({"https://h/{{target}}-{{arch}}/{{current_version}}"}, kCurrent,
                         remote.fetch());
  EXPECT_EQ(remote.asked, std::vector<std::string>{"https://h/linux-x86_64/0.1.4"});
}

// Accepted forms include lowercase t and z, a space separator, fractional seconds, a -00:00 offset
// and a leap second. Rejected forms include a missing time, seconds or offset, 29 February 2023,
// month 13, hour 24, an empty fraction, an offset without a colon, trailing space, a two-digit
// year and slash separators.
TEST(UpdateCheck, Rfc3339) {
  for (const char* good :
       {"2024-05-01T12:00:00Z", "2024-05-01t12:00:00z", "2024-05-01 12:00:00+02:00",
        "2024-02-29T00:00:00.000001-00:00", "2016-12-31T23:59:60Z"})
    EXPECT_TRUE(is_rfc3339(good)) << good;
  for (const char* bad : {"", "2024-05-01", "2024-05-01T12:00:00", "2024-05-01T12:00Z",
                          "2023-02-29T00:00:00Z", "2024-13-01T00:00:00Z", "2024-05-01T24:00:00Z",
                          "2024-05-01T12:00:00.Z", "2024-05-01T12:00:00+0200",
                          "2024-05-01T12:00:00Z ", "24-05-01T12:00:00Z", "2024/05/01T12:00:00Z"})
    EXPECT_FALSE(is_rfc3339(bad)) << bad;
}

}  // namespace
}  // namespace orvantide::updater
