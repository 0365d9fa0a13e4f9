// The release manifest an endpoint answers with: its two shapes (every
// platform under `platforms`, or this platform's `url` and `signature` at the
// top level), read and validated into one record.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>
#include <orvantide/result.hpp>

#include "semver.hpp"

namespace orvantide::updater {

// Where one platform's release archive is and its signature (base64 of the
// minisign signature file).
struct Download {
  std::string url;
  std::string signature;

  bool operator==(const Download&) const = default;
};

struct Manifest {
  SemVer version;
  std::string notes;                                         // empty when absent
  std::optional<std::map<std::string, Download>> platforms;  // static shape
  std::optional<Download> download;                          // dynamic shape

  // This platform's entry; the static shape wins over top-level fields.
  Result<Download> download_for(std::string_view platform_key) const;
};

// The body as JSON; an endpoint whose body is not JSON ends the check.
Result<nlohmann::json> parse_json(std::string_view body);

// A JSON value as a manifest; what makes it invalid is the error.
Result<Manifest> read_manifest(const nlohmann::json& json);

// RFC 3339 date-time, e.g. "2024-05-01T12:00:00.5+02:00".
bool is_rfc3339(std::string_view text);

}  // namespace orvantide::updater
