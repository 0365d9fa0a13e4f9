// The shell's script bridge: the object `window.__ORVANTIDE_SHELL__` that the
// initialization script defines before any page script runs, and the small
// scripts the shell runs to deliver events and window state to it. The page's
// side of this contract is src/lib/shell-bridge.ts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvantide::bridge {

inline constexpr std::string_view kObjectName = "__ORVANTIDE_SHELL__";

inline constexpr std::string_view kFileDropHover = "orvantide://file-drop-hover";
inline constexpr std::string_view kFileDrop = "orvantide://file-drop";
inline constexpr std::string_view kFileDropCancelled = "orvantide://file-drop-cancelled";
inline constexpr std::string_view kUpdateStatus = "orvantide://update-status";
inline constexpr std::string_view kUpdateDownloadProgress = "orvantide://update-download-progress";
// The page's player, for the desktop's media controls: its state and jumps
// come from the page, commands go to it.
inline constexpr std::string_view kPlayerState = "orvantide://player-state";
inline constexpr std::string_view kPlayerSeeked = "orvantide://player-seeked";
inline constexpr std::string_view kPlayerCommand = "orvantide://player-command";

// The script message handler through which `event.emit` also reaches the
// shell: window.webkit.messageHandlers[kMessageHandler].
inline constexpr std::string_view kMessageHandler = "orvantide";

struct PageEvent {
  std::string event;
  std::string payload_json;
};

// A message the page posted: {"event": "...", "payload": ...}; nullopt for
// anything else.
std::optional<PageEvent> parse_page_message(std::string_view json);

struct AppInfo {
  std::string name;
  std::string version;
  std::string shell_version;
};

struct WindowState {
  std::string label;
  std::string title;
  int width = 0;
  int height = 0;
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
  bool focused = false;
  bool visible = false;
  bool resizable = true;
  bool decorated = true;
  int scale_factor = 1;

  bool operator==(const WindowState&) const = default;
};

// A JSON string literal (quotes included) that is also a valid script string
// literal; invalid UTF-8 is replaced by U+FFFD.
std::string json_string(std::string_view text);
std::string json_string_array(const std::vector<std::string>& items);
std::string window_state_json(const WindowState& state);

// Defines the bridge object when absent; the snapshot seeds its window state.
std::string init_script(const AppInfo& app, const WindowState& state);

// Dispatches one event to the page's listeners. `payload_json` is inserted
// as is and must be valid JSON ("null" for none).
std::string emit_script(std::string_view event, std::string_view payload_json);

// Replaces the page's window state snapshot.
std::string window_state_script(const WindowState& state);

// {"paths":[...]}
std::string paths_payload(const std::vector<std::string>& paths);

}  // namespace orvantide::bridge
