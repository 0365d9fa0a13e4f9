/*
 * Tests the MPRIS side of the shell. parse_player_state and track_object_path turn the page's JSON
 * reports into the values published on D-Bus, and bridge::parse_page_message and parse_seeked
 * split the page's messages. MprisOnBus runs a real MprisPlayer on a private test bus and calls it
 * from a separate client connection. Its command hook records each command the player sends to the
 * page. Tests feed the player state with update or set_art, make method calls or property sets,
 * and compare the recorded commands or the published properties.
 */
#include "mpris.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bridge.hpp"

namespace orvantide {
namespace {

TEST(PlayerStateParse, TakesTheFieldsAndLimitsWhatTheBusMustNotSee) {
  // Out-of-range numbers are limited rather than refused: position -3 becomes 0 and volume 1.7
  // becomes 1, while rate 1.5 passes unchanged.
  auto s = parse_player_state(
      R"({"status":"Playing","trackId":"a1/c-2","title":"Chapter 2","album":"Book","length":61.5,)"
      R"("position":-3,"rate":1.5,"volume":1.7,"canPlay":true,"canSeek":true,"canGoNext":true,)"
      R"("canGoPrevious":false})");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->status, "Playing");
  // The page's key is published as an object path, not as the raw key.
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

  // An empty string, JSON that is not an object, a status the parser does not know and broken JSON
  // all give nothing.
  for (const char* bad : {"", "null", "[]", R"({"status":"Rewinding"})", "{not json"})
    EXPECT_FALSE(parse_player_state(bad).has_value()) << bad;
}

TEST(TrackObjectPath, ValidAndDistinctForAnyKey) {
  // Keys that differ only in slash, dash, underscore or non-ASCII characters, and the empty key,
  // must each give a valid object path different from every other.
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
  // A missing payload reads as the JSON text null, which parse_seeked refuses.
  EXPECT_EQ(bare->payload_json, "null");
  EXPECT_FALSE(parse_seeked(bare->payload_json).has_value());

  for (const char* bad : {"", "\"text\"", R"({"payload":1})", R"({"event":3})"})
    EXPECT_FALSE(bridge::parse_page_message(bad).has_value()) << bad;
}

// The player on a private session bus, called from a connection of its own
// as playerctl would; calls are answered while the main loop turns.
class MprisOnBus : public ::testing::Test {
 protected:
  void SetUp() override {
    // g_test_dbus_up starts a private bus and makes it this process's session bus, so the player
    // created below owns its name there.
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
    // A separate client connection, registered with the bus; the flags need a cast because
    // combining them with | gives an int.
    client_ = g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(bus_),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ASSERT_NE(client_, nullptr);
    player_ = std::make_unique<MprisPlayer>(
        "com.orvantide.app",
        MprisPlayer::Hooks{
            .command = [this](const std::string& payload) { commands_.push_back(payload); },
            .raise = {},
            .quit = {}});
    // The name the calls below are addressed to, ending in this process's id.
    name_ = "org.mpris.MediaPlayer2.orvantide.instance" + std::to_string(getpid());
    // Registered once the name is owned.
    ASSERT_TRUE(turn_until([&] { return call("org.freedesktop.DBus.Peer", "Ping", nullptr); }));
  }
  void TearDown() override {
    // The player is destroyed before the bus is shut down.
    player_.reset();
    g_clear_object(&client_);
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }

  template <typename F>
  static bool turn_until(F done) {
    // Polls for up to five seconds of monotonic time, running one non-blocking main-loop iteration
    // and sleeping 1 ms between checks.
    gint64 end = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
    while (g_get_monotonic_time() < end) {
      if (done()) return true;
      g_main_context_iteration(nullptr, FALSE);
      g_usleep(1000);
    }
    return false;
  }

  // A call on the player's object; nullptr when it failed.
  GVariant* call(const char* iface, const char* method, GVariant* args) {
    // The callback writes into this stack struct, which stays valid because the loop below runs
    // until done is set.
    struct Reply {
      bool done = false;
      GVariant* value = nullptr;
    } reply;
    g_dbus_connection_call(
        client_, name_.c_str(), "/org/mpris/MediaPlayer2", iface, method, args, nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* r = static_cast<Reply*>(data);
          r->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          r->done = true;
        },
        &reply);
    while (!reply.done) g_main_context_iteration(nullptr, TRUE);
    return reply.value;
  }

  std::string art_url() {
    g_autoptr(GVariant) reply =
        call("org.freedesktop.DBus.Properties", "Get",
             g_variant_new("(ss)", "org.mpris.MediaPlayer2.Player", "Metadata"));
    // ? marks a failed Get, kept apart from the empty string that means no art.
    if (reply == nullptr) return "?";
    g_autoptr(GVariant) boxed = g_variant_get_child_value(reply, 0);
    g_autoptr(GVariant) metadata = g_variant_get_variant(boxed);
    const gchar* art = nullptr;
    return g_variant_lookup(metadata, "mpris:artUrl", "&s", &art) ? art : "";
  }

  // A paused track with a 60 s length and the given cover URL; the dereference relies on this JSON
  // always parsing.
  static PlayerState loaded(const char* cover, bool can_seek = true) {
    return *parse_player_state(
        std::string(R"({"status":"Paused","trackId":"b/c1","title":"One","length":60,"canSeek":)") +
        (can_seek ? "true" : "false") + R"(,"coverUrl":")" + cover + "\"}");
  }

  // Sets a player property as a client would; false when the call failed.
  bool set(const char* name, GVariant* value) {
    g_autoptr(GVariant) reply =
        call("org.freedesktop.DBus.Properties", "Set",
             g_variant_new("(ssv)", "org.mpris.MediaPlayer2.Player", name, value));
    return reply != nullptr;
  }

  GTestDBus* bus_ = nullptr;
  GDBusConnection* client_ = nullptr;
  std::unique_ptr<MprisPlayer> player_;
  std::string name_;
  std::vector<std::string> commands_;
};

TEST_F(MprisOnBus, ACoverFileShowsOnlyWhileItsCoverIsTheCurrentOne) {
  player_->update(loaded("http://m/a.png"));
  player_->set_art("http://m/a.png", "file:///cache/a.img");
  // The cached file is taken because its cover URL matches the current one.
  EXPECT_EQ(art_url(), "file:///cache/a.img");
  // The page's next report keeps the cached file.
  player_->update(loaded("http://m/a.png"));
  EXPECT_EQ(art_url(), "file:///cache/a.img");

  player_->update(loaded("http://m/b.png"));
  // A new cover drops the cached file at once; no art shows until a file for that cover arrives.
  EXPECT_EQ(art_url(), "");
  player_->set_art("http://m/a.png", "file:///cache/a.img");  // late, for the old cover
  // A file for a cover that is no longer current is ignored.
  EXPECT_EQ(art_url(), "");
}

TEST_F(MprisOnBus, MethodsBecomePageCommandsAndStaleOrUnseekablePositionsAreDropped) {
  const std::string track = track_object_path("b/c1");
  struct Case {
    bool can_seek;
    const char* method;
    GVariant* args;
    const char* command;  // nullptr: nothing reaches the page
  };
  // Times on the bus are microseconds: -2500000 is -2.5 s. 61000000 is 61 s, which is past the 60
  // s length, so it is dropped, as is a position for another track.
  const Case cases[] = {
      {true, "PlayPause", nullptr, R"({"command":"play-pause"})"},
      {true, "Next", nullptr, R"({"command":"next"})"},
      {true, "Seek", g_variant_new("(x)", G_GINT64_CONSTANT(-2500000)),
       R"({"command":"seek","offset":-2.5})"},
      {true, "SetPosition", g_variant_new("(ox)", track.c_str(), G_GINT64_CONSTANT(4000000)),
       R"({"command":"seek-to","position":4.0})"},
      {true, "SetPosition", g_variant_new("(ox)", "/other/track", G_GINT64_CONSTANT(4000000)),
       nullptr},
      {true, "SetPosition", g_variant_new("(ox)", track.c_str(), G_GINT64_CONSTANT(61000000)),
       nullptr},
      // CanSeek false (no length known yet): jumps have no effect, the rest still works.
      {false, "Seek", g_variant_new("(x)", G_GINT64_CONSTANT(2500000)), nullptr},
      {false, "SetPosition", g_variant_new("(ox)", track.c_str(), G_GINT64_CONSTANT(4000000)),
       nullptr},
      {false, "Stop", nullptr, R"({"command":"stop"})"},
  };
  for (const Case& c : cases) {
    // Each case reloads the track so CanSeek follows the case, then clears anything that update
    // may have sent.
    player_->update(loaded("", c.can_seek));
    commands_.clear();
    g_autoptr(GVariant) reply = call("org.mpris.MediaPlayer2.Player", c.method, c.args);
    EXPECT_NE(reply, nullptr) << c.method;
    if (c.command == nullptr) {
      EXPECT_TRUE(commands_.empty()) << c.method << ": " << commands_.front();
    } else {
      ASSERT_EQ(commands_.size(), 1U) << c.method;
      EXPECT_EQ(nlohmann::json::parse(commands_[0]), nlohmann::json::parse(c.command)) << c.method;
    }
  }
  // Opening addresses is refused, not silently ignored.
  g_autoptr(GVariant) open =
      call("org.mpris.MediaPlayer2.Player", "OpenUri", g_variant_new("(s)", "file:///a.mp3"));
  // OpenUri answers with an error, which call turns into nullptr.
  EXPECT_EQ(open, nullptr);
}

TEST_F(MprisOnBus, RateAndVolumeTakeFiniteNumbersOnly) {
  player_->update(loaded(""));
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* property;
    double value;
    const char* command;  // nullptr: refused, nothing reaches the page
  };
  // A rate of 0 becomes a pause and volume 7 is limited to 1.0; a NaN or an infinity is refused
  // outright.
  const Case cases[] = {
      {"Rate", 1.5, R"({"command":"rate","value":1.5})"},
      {"Rate", 0, R"({"command":"pause"})"},
      {"Rate", nan, nullptr},
      {"Rate", inf, nullptr},
      {"Rate", -inf, nullptr},
      {"Volume", 0.3, R"({"command":"volume","value":0.3})"},
      {"Volume", 7, R"({"command":"volume","value":1.0})"},
      {"Volume", nan, nullptr},
      {"Volume", inf, nullptr},
      {"Volume", -inf, nullptr},
  };
  for (const Case& c : cases) {
    commands_.clear();
    bool taken = set(c.property, g_variant_new_double(c.value));
    // A refused value makes the Set call itself fail, so the client gets an error.
    EXPECT_EQ(taken, c.command != nullptr) << c.property << " = " << c.value;
    if (c.command == nullptr) {
      EXPECT_TRUE(commands_.empty()) << c.property << " = " << c.value << ": " << commands_.front();
    } else {
      ASSERT_EQ(commands_.size(), 1U) << c.property << " = " << c.value;
      EXPECT_EQ(nlohmann::json::parse(commands_[0]), nlohmann::json::parse(c.command))
          << c.property << " = " << c.value;
    }
  }
}

}  // namespace
}  // namespace orvantide
