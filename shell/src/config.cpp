/*
 * Builds the application's one configuration record from values the build defines, and hands it
 * out by reference from a function-local static, so it is made on the first call and only read
 * afterwards. A build that lacks the version, web host or updater key does not compile, and a
 * version that SemVer::parse rejects aborts the program on first use. The window icon's pixels
 * come from an included byte list whose size is checked when compiling. The updater's one endpoint
 * is derived from the web host.
 */
#include "config.hpp"

#include <cstdlib>

#ifndef ORVANTIDE_VERSION
#error "ORVANTIDE_VERSION must be set by the build"
#endif
#ifndef ORVANTIDE_WEB_HOST
#error "ORVANTIDE_WEB_HOST must be set by the build"
#endif
#ifndef ORVANTIDE_UPDATER_PUBKEY
#error "ORVANTIDE_UPDATER_PUBKEY must be set by the build"
#endif

namespace orvantide {
namespace {

constexpr std::uint8_t kWindowIconRgba[] = {
#include "window_icon_rgba.inc"
};
// 32 × 32 × 4 = 4096 bytes; an include of any other length stops the build instead of giving an
// icon whose span and stated size disagree.
static_assert(sizeof(kWindowIconRgba) == std::size_t{32} * 32 * 4,
              "the window icon must be 32 x 32 RGBA");

// Strips every trailing slash, so a host written with "//" at its end still gives exactly one
// slash before "desktop-bundles" in the endpoint.
std::string without_trailing_slash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

AppConfig build_config() {
  AppConfig c;

  // package.json's version; the build has checked its form.
  auto version = SemVer::parse(ORVANTIDE_VERSION);
  // There is no configuration without a version, and app_config() returns a reference, so there is
  // no error value to hand back.
  if (!version) std::abort();
  c.package = PackageConfig{
      .product_name = "Orvantide App",
      .version = *version,
      .identifier = "com.orvantide.app",
      .bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                       "icons/icon.icns", "icons/icon.ico"},
      .default_window_icon = WindowIcon{std::span<const std::uint8_t>(kWindowIconRgba), 32, 32},
  };

  WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Orvantide";
  main.width = 800.0;
  main.height = 600.0;
  // Every other field keeps its default: no position or size limits, not
  // centred, resizable, closable, visible, focused, decorated, drops on.
  c.windows.push_back(std::move(main));

  c.build.dev_url = "http://localhost:5173";
  c.build.dist_dir = "../dist";

  c.security = SecurityConfig{};
  c.allowlist = AllowList{};

  c.updater = UpdaterConfig{
      .active = true,
      .builtin_dialog = true,
      .endpoints = {without_trailing_slash(ORVANTIDE_WEB_HOST) + "/desktop-bundles/latest.json"},
      .pubkey = ORVANTIDE_UPDATER_PUBKEY,
      .windows_install_mode = WindowsInstallMode::Passive,
      .windows_installer_args = {},
  };
  return c;
}

}  // namespace

const AppConfig& app_config() {
  // A function-local static is initialized once even when first calls race, so build_config() runs
  // a single time.
  static const AppConfig config = build_config();
  return config;
}

std::string_view configured_web_host() { return ORVANTIDE_WEB_HOST; }
std::string_view configured_updater_pubkey() { return ORVANTIDE_UPDATER_PUBKEY; }

}  // namespace orvantide
