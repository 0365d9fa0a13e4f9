// The update check: ask each endpoint in turn for the release manifest and
// decide whether its release is newer than the running version.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <orvantide/result.hpp>

#include "semver.hpp"
#include "updater/http.hpp"
#include "updater/manifest.hpp"

namespace orvantide::updater {

struct Update {
  SemVer version;
  std::string notes;
  Download download;
};

// GET with "Accept: application/json"; an error is a failed exchange.
using FetchManifest = std::function<Result<HttpResponse>(const std::string& url)>;

// The newer release, or nullopt when there is none (a 204 answer, or a
// version that is not newer).
Result<std::optional<Update>> check_for_update(const std::vector<std::string>& endpoints,
                                               const SemVer& current, const FetchManifest& fetch);

}  // namespace orvantide::updater
