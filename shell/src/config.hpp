// The application's compiled-in configuration: one immutable record, built
// on first use and shared read-only by the window code, the asset handler
// and the updater. Nothing in it is read from disk or the environment.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "semver.hpp"

namespace orvantide {

// 32 x 32 pixels, 4 bytes per pixel in R, G, B, A order.
struct WindowIcon {
  std::span<const std::uint8_t> rgba;
  int width = 0;
  int height = 0;
};

struct PackageConfig {
  std::string product_name;
  SemVer version;
  std::string identifier;                 // also names the web view data directory
  std::vector<std::string> bundle_icons;  // packaging only, in this order
  WindowIcon default_window_icon;
};

enum class Theme { Light, Dark };
enum class TitleBarStyle { Visible, Transparent, Overlay };

struct WindowConfig {
  std::string label;
  std::string url;  // an application page on the private origin
  std::string title;
  double width = 0;
  double height = 0;
  std::optional<double> x;
  std::optional<double> y;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool visible = true;
  bool focus = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  std::optional<Theme> theme;  // none: follow the desktop
  bool file_drop_enabled = true;
  std::optional<std::string> user_agent;
  std::optional<std::string> additional_browser_args;
  // macOS-only; carried for completeness, no effect here.
  bool hidden_title = false;
  bool accept_first_mouse = false;
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  std::optional<std::string> tabbing_identifier;
};

struct BuildConfig {
  std::string dev_url;   // development builds only
  std::string dist_dir;  // relative to the shell project; compiled in
  std::optional<std::string> before_dev_command;
  std::optional<std::string> before_build_command;
  std::optional<std::string> before_bundle_command;
  bool with_global_api = false;
};

struct SecurityConfig {
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  bool freeze_prototype = false;
  bool disable_asset_csp_modification = false;
  std::vector<std::string> remote_domain_ipc_access;
};

// Every group of the script API the page could be granted. All are off: the
// page only gets the bridge's read-only queries and events.
struct AllowList {
  bool all = false;
  bool fs = false;
  bool window = false;
  bool shell = false;
  bool process = false;
  bool dialog_open = false;
  bool dialog_save = false;
  bool dialog_message = false;
  bool http = false;
  bool notification = false;
  bool global_shortcut = false;
  bool os = false;
  bool path = false;
  bool clipboard = false;
  bool protocol_asset = false;
  bool app_show_hide = false;
};

enum class WindowsInstallMode { BasicUi, Quiet, Passive };

struct UpdaterConfig {
  bool active = false;
  bool builtin_dialog = false;
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of the minisign public-key text
  WindowsInstallMode windows_install_mode = WindowsInstallMode::Passive;
  std::vector<std::string> windows_installer_args;
};

struct AppConfig {
  PackageConfig package;
  std::vector<WindowConfig> windows;
  BuildConfig build;
  SecurityConfig security;
  AllowList allowlist;
  UpdaterConfig updater;
};

// Built once, on first call.
const AppConfig& app_config();

// The compiled-in build settings, exposed for the tests.
std::string_view configured_web_host();
std::string_view configured_updater_pubkey();

}  // namespace orvantide
