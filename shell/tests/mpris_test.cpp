#include "mpris.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>

#include "bridge.hpp"

namespace orvantide {
namespace {

TEST(PlayerStateParse, TakesTheFieldsAndLimitsWhatTheBusMustNotSee) {
  auto s = parse_player_state(
      R"({"status":"Playing","trackId":"a1/c-2","title":"Chapter 2","album":"Book","length":61.5,)"
      R"("position":-3,"rate":1.5,"volume":1.7,"canPlay":true,"canSeek":true,"canGoNext":true,)"
      R"("canGoPrevious":false})");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->status, "Playing");
  EXPECT_EQ(s->track_id, track_object_path("a1/c-2"));
  EXPECT_EQ(s->title, "Chapter 2");
  EXPECT_EQ(s->album, "Book");
  EXPECT_DOUBLE_EQ(s->length_s, 61.5);
  EXPECT_DOUBLE_EQ(s->position_s, 0);
  EXPECT_DOUBLE_EQ(s->rate, 1.5);
  EXPECT_DOUBLE_EQ(s->volume, 1);
  EXPECT_TRUE(s->can_go_next);
  EXPECT_FALSE(s->can_go_previous);

  // Nothing loaded: no track at all.
  auto empty = parse_player_state(R"({"status":"Stopped","trackId":""})");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->track_id.empty());

  for (const char* bad : {"", "null", "[]", R"({"status":"Rewinding"})", "{not json"})
    EXPECT_FALSE(parse_player_state(bad).has_value()) << bad;
}

TEST(TrackObjectPath, ValidAndDistinctForAnyKey) {
  const char* keys[] = {"a1/c1", "a1/c-1", "a1_c1", "ünï cödé/", ""};
  std::string seen[std::size(keys)];
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    seen[i] = track_object_path(keys[i]);
    EXPECT_TRUE(g_variant_is_object_path(seen[i].c_str())) << keys[i] << " -> " << seen[i];
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(seen[i], seen[j]) << keys[i] << " vs " << keys[j];
  }
}

TEST(PageMessage, EventAndPayloadOrNothing) {
  auto m = bridge::parse_page_message(R"({"event":"orvantide://player-seeked","payload":12.5})");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->event, bridge::kPlayerSeeked);
  EXPECT_EQ(parse_seeked(m->payload_json), 12.5);

  auto bare = bridge::parse_page_message(R"({"event":"x"})");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->payload_json, "null");
  EXPECT_FALSE(parse_seeked(bare->payload_json).has_value());

  for (const char* bad : {"", "\"text\"", R"({"payload":1})", R"({"event":3})"})
    EXPECT_FALSE(bridge::parse_page_message(bad).has_value()) << bad;
}

}  // namespace
}  // namespace orvantide
