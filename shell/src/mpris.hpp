// The player on the session bus as an MPRIS 2 media player, so media keys,
// the desktop's media controls and playerctl reach the page's player.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvantide {

// What the page reports of its player (the "player-state" event).
struct PlayerState {
  std::string status = "Stopped";  // Playing, Paused or Stopped
  std::string track_id;            // a D-Bus object path; empty with nothing loaded
  std::string title;
  std::string album;
  std::string cover_url;  // the page's address of the cover
  std::string art_url;    // the cached file the shell made of it
  double length_s = 0;
  double position_s = 0;
  double rate = 1;
  double volume = 1;
  bool can_play = false;
  bool can_seek = false;
  bool can_go_next = false;
  bool can_go_previous = false;

  bool operator==(const PlayerState&) const = default;
};

// nullopt for a payload that is not a player state.
std::optional<PlayerState> parse_player_state(std::string_view payload_json);

// The position in seconds of a "player-seeked" payload (a number).
std::optional<double> parse_seeked(std::string_view payload_json);

// An object path for a track id the page chose; stable, always valid.
std::string track_object_path(std::string_view track_key);

class MprisPlayer {
 public:
  struct Hooks {
    // A command for the page, as the payload of the "player-command" event.
    std::function<void(const std::string& payload_json)> command;
    std::function<void()> raise;
    std::function<void()> quit;
  };

  // `desktop_entry`: the installed desktop file's name without ".desktop",
  // by which the desktop finds the program's name and icon.
  MprisPlayer(std::string desktop_entry, Hooks hooks);
  MprisPlayer(const MprisPlayer&) = delete;
  MprisPlayer& operator=(const MprisPlayer&) = delete;
  ~MprisPlayer();

  void update(const PlayerState& state);
  // The page jumped: a new position that playback did not reach by itself.
  void seeked(double position_s);
  // The cover from `cover_url` is now the file at `art_uri`; ignored when
  // the player has moved on to another cover.
  void set_art(const std::string& cover_url, const std::string& art_uri);
  const std::string& cover_url() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvantide
