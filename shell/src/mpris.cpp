/*
 * Publishes the page's media player on the session bus through MPRIS. The constructor parses the
 * introspection XML and asks for a bus name. Once the bus is acquired, on_bus registers both
 * interfaces on one object path with one vtable. Method calls and property writes from the bus
 * become JSON commands for hooks.command, or calls to the raise and quit hooks. The page reports
 * back through update, set_art and seeked, which replace the cached PlayerState and emit
 * PropertiesChanged or Seeked only for what differs. Position is never pushed: it is extrapolated
 * from the last reported position, its time and the rate.
 */
#include "mpris.hpp"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <utility>

namespace orvantide {
namespace {

constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";
// Only reported as MinimumRate and MaximumRate; on_set passes rates on without limiting them to
// this range.
constexpr double kMinRate = 0.05;
constexpr double kMaxRate = 4;
// Bus positions and lengths are int64 microseconds; the page works in seconds.
constexpr double kUsPerS = 1e6;

constexpr const char* kIntrospection = R"XML(<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg direction="in" name="Offset" type="x"/></method>
    <method name="SetPosition">
      <arg direction="in" name="TrackId" type="o"/>
      <arg direction="in" name="Position" type="x"/>
    </method>
    <method name="OpenUri"><arg direction="in" name="Uri" type="s"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="readwrite"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="readwrite"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)XML";

constexpr const char* kRootIface = "org.mpris.MediaPlayer2";
constexpr const char* kPlayerIface = "org.mpris.MediaPlayer2.Player";
constexpr const char* kNoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

// Rounds to the nearest microsecond: 2.5 s becomes 2500000.
gint64 to_us(double seconds) { return static_cast<gint64>(std::llround(seconds * kUsPerS)); }

// Copies `extra` and sets "command" last, so a "command" key in `extra` is overwritten:
// send("seek", {{"offset", 1.5}}) dumps {"command":"seek","offset":1.5}.
std::string command_json(std::string_view name,
                         const nlohmann::json& extra = nlohmann::json::object()) {
  nlohmann::json payload = extra;
  payload["command"] = name;
  return payload.dump();
}

}  // namespace

std::optional<PlayerState> parse_player_state(std::string_view payload_json) {
  // Parsing without exceptions turns malformed JSON into a discarded value, which is not an
  // object, so the payload is rejected rather than thrown on.
  nlohmann::json j = nlohmann::json::parse(payload_json, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  PlayerState s;
  // A missing key or one of the wrong type leaves the PlayerState default in place, as do
  // non-finite numbers.
  auto str = [&](const char* key, std::string& out) {
    if (auto it = j.find(key); it != j.end() && it->is_string()) out = it->get<std::string>();
  };
  auto num = [&](const char* key, double& out) {
    if (auto it = j.find(key); it != j.end() && it->is_number()) {
      double v = it->get<double>();
      if (std::isfinite(v)) out = v;
    }
  };
  auto flag = [&](const char* key, bool& out) {
    if (auto it = j.find(key); it != j.end() && it->is_boolean()) out = it->get<bool>();
  };
  str("status", s.status);
  // The status is the one required field; any value other than these three rejects the whole
  // payload.
  if (s.status != "Playing" && s.status != "Paused" && s.status != "Stopped") return std::nullopt;
  std::string key;
  str("trackId", key);
  // An empty key leaves track_id empty, which metadata() reports as NoTrack and which turns off
  // the other metadata fields.
  if (!key.empty()) s.track_id = track_object_path(key);
  str("title", s.title);
  str("album", s.album);
  str("coverUrl", s.cover_url);
  num("length", s.length_s);
  num("position", s.position_s);
  num("rate", s.rate);
  num("volume", s.volume);
  flag("canPlay", s.can_play);
  flag("canSeek", s.can_seek);
  flag("canGoNext", s.can_go_next);
  flag("canGoPrevious", s.can_go_previous);
  // Negative length and position become 0 and volume is kept in [0, 1]; rate is left as given.
  s.length_s = std::max(0.0, s.length_s);
  s.position_s = std::max(0.0, s.position_s);
  s.volume = std::clamp(s.volume, 0.0, 1.0);
  return s;
}

std::optional<double> parse_seeked(std::string_view payload_json) {
  nlohmann::json j = nlohmann::json::parse(payload_json, nullptr, false);
  if (!j.is_number()) return std::nullopt;
  double position = j.get<double>();
  if (!std::isfinite(position)) return std::nullopt;
  return std::max(0.0, position);
}

// Letters and digits are kept; every other byte, '_' included, becomes '_' and two hex digits, so
// distinct keys give distinct paths: "a-1" gives ".../ta_2d1". The "t" keeps the element
// non-empty.
std::string track_object_path(std::string_view track_key) {
  // Object path elements allow [A-Za-z0-9_] only; anything else is spelt in hex.
  std::string path = "/com/orvantide/app/track/t";
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned char c : track_key) {
    if (g_ascii_isalnum(static_cast<gchar>(c))) {
      path += static_cast<char>(c);
    } else {
      path += '_';
      // High nibble first, then the low one.
      path += kHex[c >> 4];
      path += kHex[c & 0xf];
    }
  }
  return path;
}

struct MprisPlayer::Impl {
  std::string desktop_entry;
  Hooks hooks;
  PlayerState state;
  // Monotonic time of the last report of position_s; position_now measures from it.
  gint64 state_at_us = 0;
  guint owner_id = 0;
  GDBusConnection* bus = nullptr;  // not owned; valid while the name is held
  guint root_reg = 0;
  guint player_reg = 0;
  GDBusNodeInfo* node = nullptr;

  // While playing, adds elapsed time times the rate: position 10 s, rate 1.5 and 2 s since the
  // report give 13 s, capped at the length when one is known.
  double position_now() const {
    double pos = state.position_s;
    if (state.status == "Playing")
      pos += static_cast<double>(g_get_monotonic_time() - state_at_us) / kUsPerS * state.rate;
    return state.length_s > 0 ? std::min(pos, state.length_s) : pos;
  }

  // mpris:trackid is always present; the other entries only for a known track, and mpris:artUrl
  // only once set_art has supplied a file.
  GVariant* metadata() const {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(
        &b, "{sv}", "mpris:trackid",
        g_variant_new_object_path(state.track_id.empty() ? kNoTrack : state.track_id.c_str()));
    if (!state.track_id.empty()) {
      g_variant_builder_add(&b, "{sv}", "mpris:length", g_variant_new_int64(to_us(state.length_s)));
      g_variant_builder_add(&b, "{sv}", "xesam:title", g_variant_new_string(state.title.c_str()));
      g_variant_builder_add(&b, "{sv}", "xesam:album", g_variant_new_string(state.album.c_str()));
      if (!state.art_url.empty())
        g_variant_builder_add(&b, "{sv}", "mpris:artUrl",
                              g_variant_new_string(state.art_url.c_str()));
    }
    return g_variant_builder_end(&b);
  }

  // Returns a new floating value, or nullptr for an unknown name, which on_get turns into an
  // error. Any interface other than the root is answered from the player properties.
  GVariant* property(const gchar* iface, const gchar* name) const {
    std::string_view n(name);
    if (g_strcmp0(iface, kRootIface) == 0) {
      if (n == "CanQuit" || n == "CanRaise") return g_variant_new_boolean(TRUE);
      if (n == "HasTrackList") return g_variant_new_boolean(FALSE);
      if (n == "Identity") return g_variant_new_string("Orvantide");
      if (n == "DesktopEntry") return g_variant_new_string(desktop_entry.c_str());
      // OpenUri is not supported: no schemes, no types.
      if (n == "SupportedUriSchemes" || n == "SupportedMimeTypes")
        return g_variant_new_strv(nullptr, 0);
      return nullptr;
    }
    if (n == "PlaybackStatus") return g_variant_new_string(state.status.c_str());
    if (n == "Rate") return g_variant_new_double(state.rate);
    if (n == "Metadata") return metadata();
    if (n == "Volume") return g_variant_new_double(state.volume);
    if (n == "Position") return g_variant_new_int64(to_us(position_now()));
    if (n == "MinimumRate") return g_variant_new_double(kMinRate);
    if (n == "MaximumRate") return g_variant_new_double(kMaxRate);
    if (n == "CanGoNext") return g_variant_new_boolean(state.can_go_next);
    if (n == "CanGoPrevious") return g_variant_new_boolean(state.can_go_previous);
    if (n == "CanPlay" || n == "CanPause") return g_variant_new_boolean(state.can_play);
    if (n == "CanSeek") return g_variant_new_boolean(state.can_seek);
    if (n == "CanControl") return g_variant_new_boolean(TRUE);
    return nullptr;
  }

  // Without a command hook the request is dropped.
  void send(std::string_view name, const nlohmann::json& extra = nlohmann::json::object()) const {
    if (hooks.command) hooks.command(command_json(name, extra));
  }

  // Position is never part of this signal; jumps go out through seeked(). CanPlay and CanPause
  // share one flag, so they change together. Nothing is emitted before the bus is acquired or when
  // nothing differs, and the unused builder is cleared so it is not leaked.
  void emit_changed(const PlayerState& before) {
    if (bus == nullptr) return;
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    bool any = false;
    auto add = [&](const char* name) {
      any = true;
      g_variant_builder_add(&changed, "{sv}", name, property(kPlayerIface, name));
    };
    if (before.status != state.status) add("PlaybackStatus");
    if (before.rate != state.rate) add("Rate");
    if (before.volume != state.volume) add("Volume");
    if (before.track_id != state.track_id || before.title != state.title ||
        before.album != state.album || before.length_s != state.length_s ||
        before.art_url != state.art_url)
      add("Metadata");
    if (before.can_go_next != state.can_go_next) add("CanGoNext");
    if (before.can_go_previous != state.can_go_previous) add("CanGoPrevious");
    if (before.can_play != state.can_play) {
      add("CanPlay");
      add("CanPause");
    }
    if (before.can_seek != state.can_seek) add("CanSeek");
    if (!any) {
      g_variant_builder_clear(&changed);
      return;
    }
    g_dbus_connection_emit_signal(
        bus, nullptr, kObjectPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
        g_variant_new("(sa{sv}as)", kPlayerIface, &changed, nullptr), nullptr);
  }

  // Every call gets an empty success reply except OpenUri, which gets an error; unknown methods
  // and Seek or SetPosition while seeking is off also reply with success and do nothing.
  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar* iface,
                        const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                        gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::string_view m(method);
    if (g_strcmp0(iface, kRootIface) == 0) {
      if (m == "Raise" && self->hooks.raise) self->hooks.raise();
      if (m == "Quit" && self->hooks.quit) self->hooks.quit();
    } else if (m == "Play") {
      self->send("play");
    } else if (m == "Pause") {
      self->send("pause");
    } else if (m == "PlayPause") {
      self->send("play-pause");
    } else if (m == "Stop") {
      self->send("stop");
    } else if (m == "Next") {
      self->send("next");
    } else if (m == "Previous") {
      self->send("previous");
    } else if ((m == "Seek" || m == "SetPosition") && !self->state.can_seek) {
      // MPRIS: no effect while CanSeek is false (nothing loaded, no length yet).
    } else if (m == "Seek") {
      gint64 offset = 0;
      g_variant_get(params, "(x)", &offset);
      // The offset is relative and signed: -5000000 µs becomes {"offset": -5}.
      self->send("seek", {{"offset", static_cast<double>(offset) / kUsPerS}});
    } else if (m == "SetPosition") {
      const gchar* track = nullptr;
      gint64 position = 0;
      // "&o" borrows the path from params without copying it.
      g_variant_get(params, "(&ox)", &track, &position);
      // Stale requests (another track by now, or out of range) are ignored.
      if (self->state.track_id == track && position >= 0 &&
          static_cast<double>(position) <= self->state.length_s * kUsPerS)
        self->send("seek-to", {{"position", static_cast<double>(position) / kUsPerS}});
    } else if (m == "OpenUri") {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.mpris.MediaPlayer2.NotSupported",
                                                 "Opening addresses is not supported");
      return;
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar* iface,
                          const gchar* name, GError** error, gpointer data) {
    GVariant* value = static_cast<Impl*>(data)->property(iface, name);
    if (value == nullptr)
      g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
    return value;
  }

  static gboolean on_set(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                         const gchar* name, GVariant* value, GError** error, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::string_view n(name);
    if ((n == "Rate" || n == "Volume") && !std::isfinite(g_variant_get_double(value))) {
      g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "%s must be a finite number",
                  name);
      return FALSE;
    }
    if (n == "Rate") {
      double rate = g_variant_get_double(value);
      // MPRIS: a rate of 0 is a pause; out-of-range rates are limited by the page.
      if (rate <= 0) {
        self->send("pause");
      } else {
        self->send("rate", {{"value", rate}});
      }
      return TRUE;
    }
    if (n == "Volume") {
      // Volume is limited here, unlike rate.
      self->send("volume", {{"value", std::clamp(g_variant_get_double(value), 0.0, 1.0)}});
      return TRUE;
    }
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_PROPERTY_READ_ONLY, "%s is read-only", name);
    return FALSE;
  }

  static void on_bus(GDBusConnection* connection, const gchar*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Shared by both registrations, with the Impl as user data, so one dispatcher serves both
    // interfaces.
    static const GDBusInterfaceVTable vtable = {on_method, on_get, on_set, {}};
    self->bus = connection;
    // interfaces[0] and [1] follow the order of the XML: the root interface, then the player.
    self->root_reg = g_dbus_connection_register_object(
        connection, kObjectPath, self->node->interfaces[0], &vtable, self, nullptr, nullptr);
    self->player_reg = g_dbus_connection_register_object(
        connection, kObjectPath, self->node->interfaces[1], &vtable, self, nullptr, nullptr);
  }
};

MprisPlayer::MprisPlayer(std::string desktop_entry, Hooks hooks) : impl_(std::make_unique<Impl>()) {
  impl_->desktop_entry = std::move(desktop_entry);
  impl_->hooks = std::move(hooks);
  impl_->state_at_us = g_get_monotonic_time();
  // Parsed once and kept for the registrations in on_bus, which may run on every acquisition of
  // the bus.
  impl_->node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  // One name per running copy: copies on other data directories run beside it.
  std::string name = "org.mpris.MediaPlayer2.orvantide.instance" + std::to_string(getpid());
  // on_bus is the bus-acquired callback; until it runs, bus stays null and state changes are
  // cached without signals.
  impl_->owner_id = g_bus_own_name(G_BUS_TYPE_SESSION, name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                   Impl::on_bus, nullptr, nullptr, impl_.get(), nullptr);
}

// The objects are unregistered before the name is released, and only if the bus was ever acquired.
MprisPlayer::~MprisPlayer() {
  if (impl_->bus != nullptr) {
    if (impl_->root_reg != 0) g_dbus_connection_unregister_object(impl_->bus, impl_->root_reg);
    if (impl_->player_reg != 0) g_dbus_connection_unregister_object(impl_->bus, impl_->player_reg);
  }
  if (impl_->owner_id != 0) g_bus_unown_name(impl_->owner_id);
  if (impl_->node != nullptr) g_dbus_node_info_unref(impl_->node);
}

// An unchanged cover_url keeps the art file already fetched; a new one takes art_url as the
// incoming state holds it until set_art fills it.
void MprisPlayer::update(const PlayerState& state) {
  PlayerState next = state;
  // The cached cover stays until the page names another one.
  if (next.cover_url == impl_->state.cover_url) next.art_url = impl_->state.art_url;
  PlayerState before = std::exchange(impl_->state, std::move(next));
  // Restarts extrapolation from the newly reported position.
  impl_->state_at_us = g_get_monotonic_time();
  impl_->emit_changed(before);
}

void MprisPlayer::set_art(const std::string& cover_url, const std::string& art_uri) {
  // Art for a cover that is no longer current arrives late and is ignored, as is art identical to
  // what is cached.
  if (cover_url != impl_->state.cover_url || art_uri == impl_->state.art_url) return;
  PlayerState before = impl_->state;
  impl_->state.art_url = art_uri;
  impl_->emit_changed(before);
}

const std::string& MprisPlayer::cover_url() const { return impl_->state.cover_url; }

// Position and its time are updated even before the bus is acquired, so later Position reads are
// right; only the Seeked signal needs the bus.
void MprisPlayer::seeked(double position_s) {
  impl_->state.position_s = position_s;
  impl_->state_at_us = g_get_monotonic_time();
  if (impl_->bus == nullptr) return;
  g_dbus_connection_emit_signal(impl_->bus, nullptr, kObjectPath, kPlayerIface, "Seeked",
                                g_variant_new("(x)", to_us(position_s)), nullptr);
}

}  // namespace orvantide
