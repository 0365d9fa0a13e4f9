/*
 * Checks the configuration built into the shell: app_config returns one shared instance whose
 * package, window, security, allow-list and updater sections hold the expected values, with
 * version and web host supplied by the build as ORVANTIDE_EXPECTED_VERSION and
 * ORVANTIDE_EXPECTED_WEB_HOST.
 */
#include "config.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace orvantide {
namespace {

TEST(Config, BuiltOnceAndShared) { EXPECT_EQ(&app_config(), &app_config()); }

TEST(Config, PackageIdentity) {
  const PackageConfig& p = app_config().package;
  EXPECT_EQ(p.product_name, "Orvantide App");
  // The version the build read from package.json.
  EXPECT_EQ(p.version, *SemVer::parse(ORVANTIDE_EXPECTED_VERSION));
  EXPECT_EQ(p.version.to_string(), ORVANTIDE_EXPECTED_VERSION);
  EXPECT_EQ(p.identifier, "com.orvantide.app");
  EXPECT_EQ(p.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                      "icons/128x128@2x.png", "icons/icon.icns",
                                                      "icons/icon.ico"}));
  EXPECT_EQ(p.default_window_icon.width, 32);
  EXPECT_EQ(p.default_window_icon.height, 32);
  // 4096 is 32 × 32 pixels × 4 bytes of RGBA, the exact size make_window requires before it uses
  // an icon.
  EXPECT_EQ(p.default_window_icon.rgba.size(), 4096u);
}

TEST(Config, TheOneWindow) {
  ASSERT_EQ(app_config().windows.size(), 1u);
  const WindowConfig& w = app_config().windows.front();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Orvantide");
  EXPECT_DOUBLE_EQ(w.width, 800.0);
  EXPECT_DOUBLE_EQ(w.height, 600.0);
  EXPECT_FALSE(w.x || w.y || w.min_width || w.min_height || w.max_width || w.max_height);
  EXPECT_FALSE(w.theme.has_value());
  EXPECT_FALSE(w.user_agent.has_value());
  EXPECT_FALSE(w.additional_browser_args.has_value());

  // A table of name, actual value and expected value lets one loop check every flag while naming
  // the one that fails.
  struct Flag {
    const char* name;
    bool value;
    bool expected;
  };
  const Flag flags[] = {
      {"center", w.center, false},
      {"resizable", w.resizable, true},
      {"maximizable", w.maximizable, true},
      {"minimizable", w.minimizable, true},
      {"closable", w.closable, true},
      {"fullscreen", w.fullscreen, false},
      {"maximized", w.maximized, false},
      {"visible", w.visible, true},
      {"focus", w.focus, true},
      {"decorations", w.decorations, true},
      {"transparent", w.transparent, false},
      {"always_on_top", w.always_on_top, false},
      {"content_protected", w.content_protected, false},
      {"skip_taskbar", w.skip_taskbar, false},
      {"file_drop_enabled", w.file_drop_enabled, true},
      {"hidden_title", w.hidden_title, false},
      {"accept_first_mouse", w.accept_first_mouse, false},
  };
  for (const Flag& f : flags) EXPECT_EQ(f.value, f.expected) << f.name;
}

TEST(Config, NothingGrantedToThePage) {
  const AppConfig& c = app_config();
  EXPECT_FALSE(c.security.csp || c.security.dev_csp);
  EXPECT_FALSE(c.security.freeze_prototype);
  EXPECT_TRUE(c.security.remote_domain_ipc_access.empty());
  const AllowList& a = c.allowlist;
  // Every allow-list switch, the catch-all one included, must be off.
  for (bool granted : {a.all, a.fs, a.window, a.shell, a.process, a.dialog_open, a.dialog_save,
                       a.dialog_message, a.http, a.notification, a.global_shortcut, a.os, a.path,
                       a.clipboard, a.protocol_asset, a.app_show_hide}) {
    EXPECT_FALSE(granted);
  }
  EXPECT_EQ(c.build.dist_dir, "../dist");
  EXPECT_FALSE(c.build.with_global_api);
}

TEST(Config, UpdaterEndpointUnderTheWebHost) {
  const UpdaterConfig& u = app_config().updater;
  EXPECT_TRUE(u.active);
  EXPECT_TRUE(u.builtin_dialog);
  std::string host = ORVANTIDE_EXPECTED_WEB_HOST;
  while (!host.empty() && host.back() == '/') host.pop_back();
  ASSERT_EQ(u.endpoints.size(), 1u);
  EXPECT_EQ(u.endpoints[0], host + "/desktop-bundles/latest.json");
  EXPECT_EQ(u.windows_install_mode, WindowsInstallMode::Passive);
  EXPECT_TRUE(u.windows_installer_args.empty());
}

// The key must be a minisign public key the updater can read: the comment
// names the key id that the key line carries.
TEST(Config, UpdaterPublicKeyIsAMinisignKey) {
  const std::string& b64 = app_config().updater.pubkey;
  // 152 base64 characters decode to 113 bytes: a 56-byte comment line and a 57-byte key line, each
  // ending in a newline.
  ASSERT_EQ(b64.size(), 152u);
  gsize len = 0;
  g_autofree guchar* raw = g_base64_decode(b64.c_str(), &len);
  std::string text(reinterpret_cast<char*>(raw), len);

  ASSERT_FALSE(text.empty());
  ASSERT_EQ(text.back(), '\n');
  std::size_t nl = text.find('\n');
  ASSERT_NE(nl, text.size() - 1) << "expected two lines";
  std::string comment = text.substr(0, nl);
  // The length leaves out the final newline: with 113 bytes and the first newline at index 55,
  // this takes 56 characters starting at 56.
  std::string key_line = text.substr(nl + 1, text.size() - nl - 2);
  ASSERT_EQ(key_line.find('\n'), std::string::npos);

  const std::string prefix = "untrusted comment: minisign public key ";
  ASSERT_EQ(comment.rfind(prefix, 0), 0u) << comment;
  std::string key_id_hex = comment.substr(prefix.size());
  // The prefix is 39 characters, leaving the 16 hex digits of a 64-bit key id.
  ASSERT_EQ(key_id_hex.size(), 16u);

  ASSERT_EQ(key_line.size(), 56u);
  g_autofree guchar* key = g_base64_decode(key_line.c_str(), &len);
  // A minisign public key is 42 bytes: the two-byte algorithm tag "Ed", an eight-byte key id and a
  // 32-byte Ed25519 key; 56 base64 characters are exactly 42 bytes.
  ASSERT_EQ(len, 42u);
  EXPECT_EQ(key[0], 'E');
  EXPECT_EQ(key[1], 'd');
  // The key id is stored little-endian and printed as a 64-bit number.
  char printed[17];
  // Bytes 9 down to 2 are printed most significant first, turning the little-endian id into the
  // hex the comment line shows; 17 leaves room for 16 digits and the terminator.
  std::snprintf(printed, sizeof printed, "%02X%02X%02X%02X%02X%02X%02X%02X", key[9], key[8], key[7],
                key[6], key[5], key[4], key[3], key[2]);
  EXPECT_EQ(key_id_hex, printed);
}

}  // namespace
}  // namespace orvantide
