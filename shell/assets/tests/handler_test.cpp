/*
 * Drives handle_request, which turns a request URI into a Response body and MIME type from an
 * AssetTable. It is run against the on-disk fixture table and against small hand-built tables.
 * serve captures stderr around each call, so tests can compare the single warning line written
 * when the handler falls back to an HTML page. For each URL, kCases gives the file whose bytes
 * must be the body, the expected type, and the fallback name if there is one. The later tests
 * cover corrupt brotli streams, percent decoding into U+FFFD, and the rule that the type follows
 * the requested name.
 */
#include <gtest/gtest.h>

#include "test_support.hpp"

namespace {

using orvantide::Result;
using orvantide::assets::handle_request;
using orvantide::assets::Response;
using namespace orvantide_test;

struct Served {
  Result<Response> result;
  std::string stderr_text;
};

// origin defaults to kOrigin, and only URLs on that origin map to a path. CaptureStderr must be
// paired with GetCapturedStderr, so both sit in this one function around the call.
Served serve(const orvantide::assets::AssetTable& table, const char* uri,
             std::string_view origin = orvantide::assets::kOrigin) {
  testing::internal::CaptureStderr();
  auto result = handle_request(table, uri, origin);
  return {std::move(result), testing::internal::GetCapturedStderr()};
}

// The expected fallback line; for the name 'about' it is 'Asset about not found; fallback to
// about.html' followed by a newline.
std::string warning(std::string_view name) {
  return "Asset " + std::string(name) + " not found; fallback to " + std::string(name) + ".html\n";
}

struct Case {
  const char* url;
  const char* file;  // fixture file expected as the body
  const char* mime;
  const char* missing = nullptr;  // name in the warning line, if one is expected
};

// Query strings, fragments and a trailing slash are dropped before lookup, and percent escapes,
// %2F included, are decoded. A miss is served from name.html (about), from name/index.html (sub),
// or else from the entry page index.html (home). The warning names the decoded path without its
// leading slash.
const Case kCases[] = {
    {"orvantide://localhost", "index.html", "text/html"},
    {"orvantide://localhost/", "index.html", "text/html"},
    {"orvantide://localhost/index.html", "index.html", "text/html"},
    {"orvantide://localhost/#fragment", "index.html", "text/html"},
    {"orvantide://localhost?x=1#y", "index.html", "text/html"},
    {"orvantide://localhost/favicon.ico?v=2", "favicon.ico", "image/png"},
    {"orvantide://localhost/robots.txt#top", "robots.txt", "text/plain"},
    {"orvantide://localhost/robots.txt/", "robots.txt", "text/plain"},
    {"orvantide://localhost/assets/app.js", "assets/app.js", "text/javascript"},
    {"orvantide://localhost/assets/app.css", "assets/app.css", "text/css"},
    {"orvantide://localhost/assets/app.js.map", "assets/app.js.map", "text/html"},
    {"orvantide://localhost/manifest.json", "manifest.json", "application/json"},
    {"orvantide://localhost/sitemap.xml", "sitemap.xml", "text/xml"},
    {"orvantide://localhost/logo.svg", "logo.svg", "image/svg+xml"},
    {"orvantide://localhost/images/voice.webp", "images/voice.webp", "image/webp"},
    {"orvantide://localhost/voices/sample.mp3", "voices/sample.mp3", "audio/mpeg"},
    {"orvantide://localhost/fonts/poppins.woff2", "fonts/poppins.woff2", "application/font-woff"},
    {"orvantide://localhost/fonts/poppins.woff", "fonts/poppins.woff", "application/font-woff"},
    {"orvantide://localhost/a%20b.txt", "a b.txt", "text/plain"},
    {"orvantide://localhost/assets%2Fapp.css", "assets/app.css", "text/css"},
    // Page routes reload into the entry page.
    {"orvantide://localhost/home", "index.html", "text/html", "home"},
    {"orvantide://localhost/readalong/abc/def?t=3", "index.html", "text/html", "readalong/abc/def"},
    {"orvantide://localhost/about", "about.html", "text/html", "about"},
    {"orvantide://localhost/sub/", "sub/index.html", "text/html", "sub"},
    {"orvantide://localhost/sub", "sub/index.html", "text/html", "sub"},
    // A script that is not there gets the entry page, which a module loader rejects.
    {"orvantide://localhost/assets/missing.js", "index.html", "text/html", "assets/missing.js"},
    // Only the private origin maps to a path.
    {"https://example.com/robots.txt", "index.html", "text/html"},
    {"orvantide://elsewhere/robots.txt", "index.html", "text/html"},
    // Malformed escapes stay as they are; bytes that are not UTF-8 become U+FFFD.
    {"orvantide://localhost/%zz", "index.html", "text/html", "%zz"},
    {"orvantide://localhost/%FF", "index.html", "text/html", "\xEF\xBF\xBD"},
};

TEST(AssetHandler, ServesFixtureUrls) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.url);
    Served s = serve(fixture_table(), c.url);
    ASSERT_TRUE(s.result.has_value()) << s.result.error().message;
    const auto& r = *s.result;
    EXPECT_EQ(to_string(r.body), read_file(kFixtureDist / c.file));
    EXPECT_EQ(r.mime, c.mime);
    // Rows with no missing name expect empty stderr, so a direct hit or an off-origin request must
    // log nothing.
    EXPECT_EQ(s.stderr_text, c.missing ? warning(c.missing) : "");
  }
}

// A null uri makes handle_request fail outright with exactly this message, instead of falling
// back.
TEST(AssetHandler, MissingUriFails) {
  Served s = serve(fixture_table(), nullptr);
  ASSERT_FALSE(s.result.has_value());
  EXPECT_EQ(s.result.error().message, "Could not get uri.");
}

// With a caller-given origin, a URL on that origin maps to a path just as it does on the default
// origin.
TEST(AssetHandler, HonoursAnotherOrigin) {
  Served s = serve(fixture_table(), "app://host/robots.txt", "app://host");
  ASSERT_TRUE(s.result.has_value());
  EXPECT_EQ(to_string(s.result->body), read_file(kFixtureDist / "robots.txt"));
}

const std::string kEntryPage = "<!doctype html><div id=\"app\"></div>";

// /x holds no brotli stream, so it counts as missing and its x.html sibling is served with a
// warning. /y is cut to two bytes and ends up at the entry page, showing that a truncated stream
// is also treated as missing.
TEST(AssetHandler, CorruptStreamFallsBack) {
  OwnedTable table({
      {"/index.html", brotli(kEntryPage)},
      {"/x", kNotBrotli},
      {"/x.html", brotli("<!doctype html><p>x</p>")},
      {"/y", brotli("why").substr(0, 2)},  // truncated
  });
  Served x = serve(*table, "orvantide://localhost/x");
  ASSERT_TRUE(x.result.has_value());
  EXPECT_EQ(to_string(x.result->body), "<!doctype html><p>x</p>");
  EXPECT_EQ(x.result->mime, "text/html");
  EXPECT_EQ(x.stderr_text, warning("x"));

  Served y = serve(*table, "orvantide://localhost/y");
  ASSERT_TRUE(y.result.has_value());
  EXPECT_EQ(to_string(y.result->body), kEntryPage);
}

// Dropping the first byte of the entry page's stream leaves nothing to fall back to. Both the root
// and an unknown route then fail with this message, while a key whose stream is intact is still
// served.
TEST(AssetHandler, CorruptEntryPageFailsEveryMiss) {
  OwnedTable table({
      {"/index.html", brotli(kEntryPage).substr(1)},
      {"/robots.txt", brotli("User-agent: *\n")},
  });
  for (const char* url : {"orvantide://localhost/", "orvantide://localhost/home"}) {
    SCOPED_TRACE(url);
    Served s = serve(*table, url);
    ASSERT_FALSE(s.result.has_value());
    EXPECT_EQ(s.result.error().message, "Could not get requested file.");
  }
  // Files that are intact are still served.
  EXPECT_TRUE(serve(*table, "orvantide://localhost/robots.txt").result.has_value());
}

// Percent decoding turns a lone invalid byte and a cut-off sequence each into one U+FFFD before
// lookup. Both URLs therefore hit the key stored with that character and log no warning.
TEST(AssetHandler, DecodesToReplacementCharacterBeforeLookup) {
  OwnedTable table({
      {"/index.html", brotli(kEntryPage)},
      {"/\xEF\xBF\xBD.txt", brotli("replacement")},
  });
  // A lone invalid byte and a cut-off sequence both become one U+FFFD.
  for (const char* url : {"orvantide://localhost/%FF.txt", "orvantide://localhost/%E2%82.txt"}) {
    SCOPED_TRACE(url);
    Served s = serve(*table, url);
    ASSERT_TRUE(s.result.has_value());
    EXPECT_EQ(to_string(s.result->body), "replacement");
    EXPECT_EQ(s.stderr_text, "");
  }
}

// In the .html body, each of the two invalid bytes is replaced with U+FFFD. The .bin body comes
// back byte for byte, invalid bytes included.
TEST(AssetHandler, HtmlBodiesAreMadeValidUtf8) {
  OwnedTable table({
      {"/index.html", brotli(kEntryPage)},
      {"/bad.html", brotli("<!doctype html><p>\xFF\xC3</p>")},
      {"/bad.bin", brotli("\x01\xFF\xC3")},
  });
  auto html = serve(*table, "orvantide://localhost/bad.html").result.value();
  EXPECT_EQ(to_string(html.body), "<!doctype html><p>\xEF\xBF\xBD\xEF\xBF\xBD</p>");
  auto bin = serve(*table, "orvantide://localhost/bad.bin").result.value();
  EXPECT_EQ(to_string(bin.body), "\x01\xFF\xC3");
}

// The body comes from the data.json.html fallback key, but the type is taken from the requested
// name data.json. Sniffing the body as plain text does not override that type.
TEST(AssetHandler, TypeFollowsRequestedNameNotFallbackKey) {
  OwnedTable table({
      {"/index.html", brotli(kEntryPage)},
      {"/data.json.html", brotli("plain words")},
  });
  Served s = serve(*table, "orvantide://localhost/data.json");
  ASSERT_TRUE(s.result.has_value());
  EXPECT_EQ(to_string(s.result->body), "plain words");
  EXPECT_EQ(s.result->mime, "application/json");
}

TEST(PercentDecode, Cases) {
  struct {
    std::string_view in, out;
  } cases[] = {
      {"/a%20b", "/a b"},
      {"/%41%62", "/Ab"},
      {"/%e2%82%ac", "/\xE2\x82\xAC"},
      {"/%", "/%"},
      {"/%4", "/%4"},
      {"/%4g", "/%4g"},
      {"/%25", "/%"},
      {"/%C3%28", "/\xEF\xBF\xBD("},
      {"/%F0%9F%98", "/\xEF\xBF\xBD"},
  };
  // A '%' without two hex digits stays literal, and '%25' yields a single '%'. Invalid or
  // incomplete UTF-8 after decoding becomes U+FFFD, so '%C3%28' gives U+FFFD followed by '('.
  for (const auto& c : cases) {
    EXPECT_EQ(orvantide::assets::percent_decode(c.in), c.out) << c.in;
  }
}

}  // namespace
