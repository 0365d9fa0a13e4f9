/*
 * Tests the perfect-hash layout builder, the asset table built on it, and the inline-script
 * scanner. random_keys makes distinct asset-like paths from a fixed seed, so every run sees the
 * same keys. PlacesEveryKeyInItsOwnSlot checks that build gives each key its own slot and that
 * lookup_slot agrees with that slot. TableFindsAllKeysAndNoOthers goes through OwnedTable to check
 * hits and misses end to end. The scanner cases are a table of HTML snippets, each with the script
 * bodies expected in order.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "inline_scripts.hpp"
#include "test_support.hpp"

namespace {

namespace phf = orvantide::assets::phf;
using namespace orvantide_test;

// Keys collect in a std::set, so a repeated draw is dropped and the loop runs until n distinct
// keys exist. The returned vector is therefore in sorted order, not draw order. Each key has 1 to
// 24 lowercase letters, for example '/assets/qk.js'.
std::vector<std::string> random_keys(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::set<std::string> keys;
  while (keys.size() < n) {
    std::string k = "/assets/";
    std::size_t len = 1 + rng() % 24;
    for (std::size_t i = 0; i < len; ++i) k.push_back(static_cast<char>('a' + rng() % 26));
    keys.insert(k + ".js");
  }
  return {keys.begin(), keys.end()};
}

TEST(PerfectHash, PlacesEveryKeyInItsOwnSlot) {
  // The displacement count is ceil(n/5), so these sizes expect 1, 1, 1, 2, 24 and 200
  // displacements. Both 5 and 6 are included to check the step across a multiple of five.
  for (std::size_t n : {1u, 2u, 5u, 6u, 118u, 1000u}) {
    SCOPED_TRACE(n);
    auto keys = random_keys(n, static_cast<std::uint32_t>(n));
    std::vector<std::string_view> views(keys.begin(), keys.end());
    phf::Layout layout = phf::build(views);
    EXPECT_EQ(layout.displacements.size(), (n + 4) / 5);
    ASSERT_EQ(layout.slots.size(), n);
    // slots holds one key index per slot. Putting them in a set catches any key placed twice,
    // because a repeat would leave the set with fewer than n members.
    std::set<std::size_t> used(layout.slots.begin(), layout.slots.end());
    EXPECT_EQ(used.size(), n);
    for (std::size_t s = 0; s < n; ++s) {
      // Round trip: hashing the key stored in slot s with the built seed and displacements must
      // land back on s.
      EXPECT_EQ(phf::lookup_slot(views[layout.slots[s]], layout.seed, layout.displacements, n), s);
    }
  }
}

TEST(PerfectHash, TableFindsAllKeysAndNoOthers) {
  auto keys = random_keys(1000, 99);
  std::vector<std::pair<std::string, std::string>> stored;
  // Each key's value is the brotli stream of the key itself, so a hit can be checked by
  // decompressing it back to the key.
  for (const auto& k : keys) stored.emplace_back(k, brotli(k));
  OwnedTable table(std::move(stored));
  ASSERT_EQ(table->size(), keys.size());
  for (const auto& k : keys) {
    auto v = table->get(k);
    ASSERT_TRUE(v) << k;
    EXPECT_EQ(to_string(*v), k);
  }
  std::set<std::string> known(keys.begin(), keys.end());
  // A second seed draws mostly different keys. Any that match stored keys are skipped, so only
  // true misses are required to give nullptr.
  for (const auto& miss : random_keys(1000, 12345)) {
    if (!known.count(miss)) EXPECT_EQ(table->find(miss), nullptr) << miss;
  }
}

TEST(PerfectHash, EdgeInputs) {
  // An empty key list gives an empty layout rather than throwing. A repeated key throws, because
  // no hash can send identical inputs to different slots.
  EXPECT_TRUE(phf::build({}).slots.empty());
  std::vector<std::string_view> dup = {"/a", "/b", "/a"};
  EXPECT_THROW(phf::build(dup), std::invalid_argument);

  // Same keys, same layout: builds are reproducible.
  auto keys = random_keys(118, 1);
  std::vector<std::string_view> views(keys.begin(), keys.end());
  auto a = phf::build(views), b = phf::build(views);
  EXPECT_EQ(a.seed, b.seed);
  EXPECT_EQ(a.slots, b.slots);

  // A table built over no entries must still answer a lookup with nullptr.
  OwnedTable empty({});
  EXPECT_EQ(empty->find("/index.html"), nullptr);
}

TEST(InlineScripts, FindsOnlyScriptsWithoutSrc) {
  struct {
    const char* what;
    std::string_view html;
    std::vector<std::string_view> scripts;
  } cases[] = {
      {"none", "<!doctype html><div id=\"app\"></div>", {}},
      {"external module", "<script type=\"module\" crossorigin src=\"/a.js\"></script>", {}},
      {"upper case, unquoted", "<SCRIPT SRC=/a.js></SCRIPT><SCRIPT>b()</SCRIPT>", {"b()"}},
      {"inline", "<p>x</p><script>a = 1;</script>", {"a = 1;"}},
      {"data-src is not src", "<script data-src=\"/x.js\">c()</script>", {"c()"}},
      {"quoted >", "<script data-x='a>b'>d()</script>", {"d()"}},
      {"commented out", "<!-- <script>e()</script> --><script>f()</script>", {"f()"}},
      {"not a script tag", "<scripts>g()</scripts><noscript>h</noscript>", {}},
      {"empty and several", "<script></script><script>\n i() \n</script>", {"", "\n i() \n"}},
      {"tag never closed", "<script src", {}},
  };
  // The expected bodies are views into html, in document order. 'data-src is not src' shows that
  // attribute names are matched whole, 'quoted >' shows that a quoted value may hold '>', and 'tag
  // never closed' shows that an unterminated tag yields nothing.
  for (const auto& c : cases) {
    EXPECT_EQ(orvantide::assets::inline_scripts(c.html), c.scripts) << c.what;
  }
}

}  // namespace
