#include "updater/check.hpp"

#include <nlohmann/json.hpp>

#include "updater/endpoint.hpp"

namespace orvantide::updater {

Result<std::optional<Update>> check_for_update(const std::vector<std::string>& endpoints,
                                               const SemVer& current, const FetchManifest& fetch) {
  std::optional<Manifest> manifest;
  std::optional<Error> last_error;
  const std::string current_text = current.to_string();
  for (const std::string& endpoint : endpoints) {
    auto response = fetch(fill_endpoint(endpoint, current_text));
    // Unreachable or refusing: the next endpoint may answer.
    if (!response || response->status < 200 || response->status > 299) continue;
    if (response->status == 204) return std::optional<Update>();
    auto json = parse_json(response->body);
    if (!json) return json.error();
    auto read = read_manifest(*json);
    if (!read) {
      last_error = Error{"Invalid release manifest: " + read.error().message};
      continue;
    }
    manifest = std::move(*read);
    break;
  }
  if (!manifest) {
    if (last_error) return *last_error;
    return Error{"Could not fetch a valid release JSON from the remote"};
  }
  // Precedence alone: a release that differs only in build metadata is the
  // same release, or it would install again on every start.
  if (!(manifest->version > current)) return std::optional<Update>();
  auto download = manifest->download_for(kPlatformKey);
  if (!download) return download.error();
  return std::optional<Update>(
      Update{std::move(manifest->version), std::move(manifest->notes), std::move(*download)});
}

}  // namespace orvantide::updater
