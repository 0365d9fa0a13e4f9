/*
 * Tests the fixture AssetTable and the decompress function. The fixture test walks the fixture
 * directory and requires the table's keys to be exactly the regular files there. Each key must be
 * '/' plus the file's relative path and must decompress to that file's bytes. The decompress tests
 * feed large inputs that span many work buffers, and streams that are empty, cut, padded or not
 * brotli at all.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "test_support.hpp"

namespace {

using namespace orvantide_test;
using orvantide::assets::decompress;

TEST(AssetTable, FixtureHoldsEveryFileUnderItsKey) {
  const auto& table = fixture_table();
  std::set<std::string> on_disk;
  for (const auto& e : std::filesystem::recursive_directory_iterator(kFixtureDist)) {
    if (e.is_regular_file()) {
      // generic_string uses '/' separators on every platform, which matches the table's key form,
      // for example '/assets/app.js'.
      on_disk.insert("/" + std::filesystem::relative(e.path(), kFixtureDist).generic_string());
    }
  }
  std::set<std::string> in_table;
  for (std::string_view key : table.keys()) in_table.emplace(key);
  EXPECT_EQ(in_table, on_disk);
  EXPECT_EQ(table.size(), on_disk.size());

  for (const auto& key : on_disk) {
    SCOPED_TRACE(key);
    auto bytes = table.get(key);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(to_string(*bytes), read_file(kFixtureDist / key.substr(1)));
  }
}

TEST(AssetTable, MissesAreAbsent) {
  const auto& table = fixture_table();
  // Lookups match exact bytes. There is no case folding, no percent decoding, no trimming of
  // slashes and no key for a directory. The last entry is the entry page key plus a NUL, 12 bytes
  // in all.
  const std::string_view misses[] = {"",
                                     "/",
                                     "index.html",
                                     "/INDEX.HTML",
                                     "/index.htm",
                                     "/index.html/",
                                     "//index.html",
                                     "/sub",
                                     "/assets",
                                     "/a%20b.txt",
                                     std::string_view("/index.html\0", 12)};
  for (std::string_view key : misses) {
    EXPECT_FALSE(table.get(key)) << key;
    EXPECT_EQ(table.find(key), nullptr) << key;
  }
}

TEST(AssetTable, PolicySources) {
  const auto& table = fixture_table();
  // Digests of the script file and of about.html's one inline script, from `openssl dgst`.
  ASSERT_EQ(table.script_hashes().size(), 1u);
  EXPECT_EQ(table.script_hashes()[0], "'sha256-256el1jn1+authZyzYljBNt65eSyivHaM0OGLParAPU='");

  // Without an argument, inline_script_hashes lists each hash with its page. With a page, it
  // returns only that page's hashes, which is empty for /index.html.
  ASSERT_EQ(table.inline_script_hashes().size(), 1u);
  EXPECT_EQ(table.inline_script_hashes()[0].page, "/about.html");
  auto about = table.inline_script_hashes("/about.html");
  ASSERT_EQ(about.size(), 1u);
  EXPECT_EQ(about[0], "'sha256-BMbUyPxANc3f7svZI4/BVrRxWi4gTUxMXp8VLD/CcgA='");
  EXPECT_TRUE(table.inline_script_hashes("/index.html").empty());
}

// Round trips random bytes and a repetitive text of at least 300000 bytes. Then an empty input
// must decompress to an empty value.
TEST(Decompress, RoundTripsAcrossManyWorkBuffers) {
  std::mt19937 rng(7);
  std::string noise(150000, '\0');  // incompressible: many input and output pieces
  for (auto& c : noise) c = static_cast<char>(rng());
  std::string text;
  while (text.size() < 300000) text += "the quick brown fox " + std::to_string(text.size());

  for (const std::string* content : {&noise, &text}) {
    std::string stream = brotli(*content);
    auto out = decompress(bytes_of(stream));
    ASSERT_TRUE(out);
    EXPECT_TRUE(to_string(*out) == *content);
  }
  auto empty = decompress(bytes_of(brotli("")));
  ASSERT_TRUE(empty);  // an empty file is present, not absent
  EXPECT_TRUE(empty->empty());
}

TEST(Decompress, BrokenStreamsAreAbsent) {
  std::mt19937 rng(3);
  std::string noise(20000, '\0');
  for (auto& c : noise) c = static_cast<char>(rng());
  const std::string good = brotli(noise);
  ASSERT_GT(good.size(), 4096u);  // the cut below falls in a later input piece
  // Every case must give no value: empty input, a bad header, a stream missing its last byte, a
  // stream cut at 4097 bytes, trailing garbage, and two valid streams back to back.
  const std::string cases[] = {
      "",         kNotBrotli,  good.substr(0, good.size() - 1), good.substr(0, 4097),
      good + "x", good + good,
  };
  for (const auto& stream : cases) {
    EXPECT_FALSE(decompress(bytes_of(stream))) << "stream of " << stream.size() << " bytes";
  }
}

}  // namespace
