/*
 * Builds the JavaScript the shell runs in its web view and reads the messages that pages send
 * back. init_script fills the bridge template with JSON literals for the global name, the message
 * handler, the app info and the window state. The installed object lets the page listen for and
 * emit events. A page emit reaches local listeners and is also posted to the shell as a JSON
 * string, which parse_page_message splits into an event name and a payload. In the other
 * direction, emit_script and window_state_script call the hidden __deliver and __setWindowState
 * members through the global, and do nothing if it is not installed.
 */
#include "bridge.hpp"

#include <glib.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <initializer_list>
#include <utility>

namespace orvantide::bridge {
namespace {

// The bridge itself. Placeholders are replaced with JSON values. Listeners
// get { event, payload }; a throwing listener must not stop the others.
constexpr std::string_view kInitTemplate = R"JS((function () {
  "use strict";
  var NAME = @NAME@;
  if (Object.prototype.hasOwnProperty.call(window, NAME)) return;
  var app = @APP@;
  var state = @STATE@;
  var listeners = new Map();
  function clone(v) { return JSON.parse(JSON.stringify(v)); }
  function dispatch(name, payload) {
    var set = listeners.get(String(name));
    if (!set) return;
    Array.from(set).forEach(function (handler) {
      try { handler({ event: String(name), payload: payload }); }
      catch (e) { console.error(e); }
    });
  }
  function listen(name, handler) {
    if (typeof handler !== "function") throw new TypeError("handler must be a function");
    var key = String(name);
    var set = listeners.get(key);
    if (!set) { set = new Set(); listeners.set(key, set); }
    var entry = function (e) { handler(e); };
    set.add(entry);
    return function unlisten() {
      set.delete(entry);
      if (set.size === 0 && listeners.get(key) === set) listeners.delete(key);
    };
  }
  var bridge = {
    app: Object.freeze({
      getName: function () { return app.name; },
      getVersion: function () { return app.version; },
      getShellVersion: function () { return app.shellVersion; }
    }),
    window: Object.freeze({
      label: state.label,
      getState: function () { return clone(state); }
    }),
    event: Object.freeze({
      listen: listen,
      emit: function (name, payload) {
        var value = payload === undefined ? null : clone(payload);
        dispatch(name, value);
        var handlers = window.webkit && window.webkit.messageHandlers;
        var shell = handlers && handlers[@HANDLER@];
        if (shell) shell.postMessage(JSON.stringify({ event: String(name), payload: value }));
      }
    })
  };
  Object.defineProperty(bridge, "__deliver", { value: dispatch });
  Object.defineProperty(bridge, "__setWindowState", { value: function (s) { state = s; } });
  Object.defineProperty(window, NAME, { value: Object.freeze(bridge), enumerable: false, configurable: false, writable: false });
})();
)JS";

// One pass, so a value that happens to contain a placeholder stays as it is.
std::string fill(std::string_view tmpl,
                 std::initializer_list<std::pair<std::string_view, std::string>> values) {
  std::string out;
  out.reserve(tmpl.size() + 256);
  std::size_t i = 0;
  while (i < tmpl.size()) {
    bool replaced = false;
    // Only a '@' can start a placeholder. The first listed key that matches at that point wins and
    // the scan jumps past it; a '@' that starts no key is copied like any other byte.
    if (tmpl[i] == '@') {
      for (const auto& [key, value] : values) {
        if (tmpl.substr(i, key.size()) == key) {
          out += value;
          i += key.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += tmpl[i++];
  }
  return out;
}

// The global is reached by index with a JSON-quoted name, so the name need not be a valid
// identifier.
std::string bridge_ref() { return "window[" + json_string(kObjectName) + "]"; }

}  // namespace

std::string json_string(std::string_view text) {
  // g_utf8_make_valid returns a new string with invalid sequences replaced, and g_autofree frees
  // it at scope end. The escaping below therefore works on valid UTF-8.
  g_autofree gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string_view s(valid);
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else if (c == 0xe2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(s[i + 2]) == 0xa8 ||
                    static_cast<unsigned char>(s[i + 2]) == 0xa9)) {
          // Line and paragraph separators end a line in older script parsers.
          out += static_cast<unsigned char>(s[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
          // Skips the two continuation bytes that the escape already stands for.
          i += 2;
        } else {
          // Bytes of other multi-byte characters are copied unchanged, which JSON allows.
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// Builds a JSON array of json_string values, giving '[]' for an empty list.
std::string json_string_array(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += json_string(items[i]);
  }
  out += ']';
  return out;
}

// Writes the state keys in a fixed order, with bools as JSON literals and numbers through
// std::to_string. window.label is read once at install, so later state updates change what
// getState returns but not label.
std::string window_state_json(const WindowState& s) {
  auto b = [](bool v) { return v ? "true" : "false"; };
  std::string out = "{";
  out += "\"label\":" + json_string(s.label);
  out += ",\"title\":" + json_string(s.title);
  out += ",\"width\":" + std::to_string(s.width);
  out += ",\"height\":" + std::to_string(s.height);
  out += std::string(",\"maximized\":") + b(s.maximized);
  out += std::string(",\"minimized\":") + b(s.minimized);
  out += std::string(",\"fullscreen\":") + b(s.fullscreen);
  out += std::string(",\"focused\":") + b(s.focused);
  out += std::string(",\"visible\":") + b(s.visible);
  out += std::string(",\"resizable\":") + b(s.resizable);
  out += std::string(",\"decorated\":") + b(s.decorated);
  out += ",\"scaleFactor\":" + std::to_string(s.scale_factor);
  out += "}";
  return out;
}

// App info becomes an object with the camelCase keys that getName, getVersion and getShellVersion
// read. The handler name is JSON-quoted as well, because the template indexes messageHandlers with
// it.
std::string init_script(const AppInfo& app, const WindowState& state) {
  std::string app_json = "{\"name\":" + json_string(app.name) +
                         ",\"version\":" + json_string(app.version) +
                         ",\"shellVersion\":" + json_string(app.shell_version) + "}";
  return fill(kInitTemplate, {{"@NAME@", json_string(kObjectName)},
                              {"@HANDLER@", json_string(kMessageHandler)},
                              {"@APP@", app_json},
                              {"@STATE@", window_state_json(state)}});
}

// The event name is quoted, but payload_json is inserted as given, so it must already be a JSON
// value. The call is skipped when the page has no bridge object.
std::string emit_script(std::string_view event, std::string_view payload_json) {
  std::string ref = bridge_ref();
  return "(function(){var b=" + ref + ";if(b)b.__deliver(" + json_string(event) + "," +
         std::string(payload_json) + ");})();";
}

// Replaces the state that getState returns; the label property keeps its value from install.
std::string window_state_script(const WindowState& state) {
  std::string ref = bridge_ref();
  return "(function(){var b=" + ref + ";if(b)b.__setWindowState(" + window_state_json(state) +
         ");})();";
}

std::optional<PageEvent> parse_page_message(std::string_view json) {
  // With no callback and exceptions turned off, bad JSON parses to a discarded value, which is not
  // an object, so malformed input gives nullopt.
  nlohmann::json j = nlohmann::json::parse(json, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  auto event = j.find("event");
  if (event == j.end() || !event->is_string()) return std::nullopt;
  auto payload = j.find("payload");
  // A missing payload becomes the text 'null'; any other payload is serialized again, so
  // emit_script can insert it as given.
  return PageEvent{event->get<std::string>(), payload == j.end() ? "null" : payload->dump()};
}

// Wraps the list as an object with one key, so one path '/a' gives {"paths":["/a"]}.
std::string paths_payload(const std::vector<std::string>& paths) {
  return "{\"paths\":" + json_string_array(paths) + "}";
}

}  // namespace orvantide::bridge
