/*
 * Validates a release manifest parsed as JSON and turns it into a version, notes, and either one
 * download or a map of downloads per platform. The helpers check each field's type: a wrong type
 * is an error, while a missing or null field counts as absent. pub_date is validated but not kept.
 * parse_json comes first and read_manifest second, and download_for then picks the entry for a
 * platform.
 */
#include "updater/manifest.hpp"

#include <glib.h>

#include <nlohmann/json.hpp>

namespace orvantide::updater {
namespace {

using nlohmann::json;

// A string member, absent when missing or null; anything else is an error.
Result<std::optional<std::string>> optional_string(const json& object, const char* key) {
  auto it = object.find(key);
  // Null counts as missing, so a manifest may write "notes": null.
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return Error{std::string("`") + key + "` must be a string"};
  return std::optional<std::string>(it->get<std::string>());
}

// `where` is appended to the missing-field message, for example " in platform `k`".
Result<std::string> required_url(const json& object, const char* where) {
  auto url = optional_string(object, "url");
  if (!url) return url.error();
  if (!*url) return Error{std::string("missing field `url`") + where};
  // GLib accepts any absolute URI here, so this check does not limit the scheme.
  if (!g_uri_is_valid(url->value().c_str(), G_URI_FLAGS_NONE, nullptr))
    return Error{"`url` is not a valid URL: " + url->value()};
  return std::move(**url);
}

Result<Download> read_download(const json& object, const char* where) {
  auto url = required_url(object, where);
  if (!url) return url.error();
  auto signature = optional_string(object, "signature");
  if (!signature) return signature.error();
  if (!*signature) return Error{std::string("missing field `signature`") + where};
  return Download{std::move(*url), std::move(**signature)};
}

// Reads exactly n decimal digits starting at `at`; it fails if the text is too short or any byte
// is not a digit.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& value) {
  if (at + n > s.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

// Requires the fixed 19-character date and time head, then an optional fraction of one or more
// digits, then a mandatory Z or ±hh:mm offset.
bool is_rfc3339(std::string_view s) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // Only the first digits call runs before the size test; it bounds-checks itself, and every index
  // after it lies below 19.
  if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) ||
      s[7] != '-' || !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') ||
      !digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' ||
      !digits(s, 17, 2, second))
    return false;
  // The day limit comes from GLib's month length, so February's limit follows leap years.
  if (month < 1 || month > 12 || day < 1 ||
      day > g_date_get_days_in_month(static_cast<GDateMonth>(month), static_cast<GDateYear>(year)))
    return false;
  // A seconds value of 60 is accepted for a leap second.
  if (year < 1 || hour > 23 || minute > 59 || second > 60) return false;
  std::size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    std::size_t start = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return false;
  }
  // An offset is mandatory, so text that ends right after the seconds or the fraction is refused.
  if (i == s.size()) return false;
  if (s[i] == 'Z' || s[i] == 'z') return i + 1 == s.size();
  if (s[i] != '+' && s[i] != '-') return false;
  int off_hour = 0, off_minute = 0;
  // The offset must be exactly a sign, two digits, a colon and two digits, and must end the
  // string.
  return s.size() == i + 6 && digits(s, i + 1, 2, off_hour) && s[i + 3] == ':' &&
         digits(s, i + 4, 2, off_minute) && off_hour <= 23 && off_minute <= 59;
}

Result<json> parse_json(std::string_view body) {
  try {
    // Only parse errors are caught and turned into a Result; other json exceptions propagate.
    return json::parse(body);
  } catch (const json::parse_error& error) {
    return Error{std::string("the release manifest is not JSON: ") + error.what()};
  }
}

Result<Manifest> read_manifest(const json& value) {
  if (!value.is_object()) return Error{"the release manifest must be a JSON object"};
  Manifest m;

  auto version = optional_string(value, "version");
  if (!version) return version.error();
  // Falls back to `name` when `version` is absent or null.
  if (!*version) {
    version = optional_string(value, "name");
    if (!version) return version.error();
  }
  if (!*version) return Error{"missing field `version`"};
  std::string_view text = **version;
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  auto parsed = SemVer::parse(text);
  // Refuses a version that is empty after the v's or starts with an upper-case V, even if the
  // parser would accept it.
  if (!parsed || text.empty() || text.front() == 'V')
    return Error{"`version` is not a semantic version: " + **version};
  m.version = std::move(*parsed);

  auto notes = optional_string(value, "notes");
  if (!notes) return notes.error();
  m.notes = notes->value_or("");

  auto pub_date = optional_string(value, "pub_date");
  if (!pub_date) return pub_date.error();
  if (*pub_date && !is_rfc3339(**pub_date))
    return Error{"`pub_date` is not an RFC 3339 date-time: " + **pub_date};

  auto platforms = value.find("platforms");
  // A platforms object takes precedence; the top-level url and signature are then not read at all.
  if (platforms != value.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return Error{"`platforms` must be an object"};
    m.platforms.emplace();
    for (const auto& [key, entry] : platforms->items()) {
      if (!entry.is_object()) return Error{"platform `" + key + "` must be an object"};
      auto download = read_download(entry, (" in platform `" + key + "`").c_str());
      if (!download) return download.error();
      m.platforms->emplace(key, std::move(*download));
    }
  } else {
    auto download = read_download(value, "");
    if (!download) return download.error();
    m.download = std::move(*download);
  }
  return m;
}

// With a platforms map, only an exact key match counts, and there is no fallback to a top-level
// download.
Result<Download> Manifest::download_for(std::string_view platform_key) const {
  if (platforms) {
    auto it = platforms->find(std::string(platform_key));
    if (it == platforms->end())
      return Error{"the platform `" + std::string(platform_key) +
                   "` was not found in the response `platforms` object"};
    return it->second;
  }
  if (download) return *download;
  return Error{"the release manifest names no download"};
}

}  // namespace orvantide::updater
