// The whole update, start to end, over ports for the network, the dialogs,
// the disk and the page, so it runs the same on the background task and in
// tests. It blocks while a dialog waits for its answer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <orvantide/result.hpp>

#include "semver.hpp"
#include "updater/check.hpp"
#include "updater/http.hpp"
#include "updater/prompts.hpp"
#include "updater/staging.hpp"

namespace orvantide::updater {

struct FlowSettings {
  std::string product_name;
  SemVer current_version;
  std::vector<std::string> endpoints;
  std::string pubkey;                   // base64 of the minisign public-key text
  std::optional<std::string> appimage;  // the AppImage file being run
  std::uint64_t archive_limit = kArchiveLimit;
};

struct FlowPorts {
  FetchManifest fetch_manifest;
  // Where the archive is kept from download to installation, for the
  // AppImage at `target`; it goes when the store does.
  std::function<Result<std::unique_ptr<ArchiveStore>>(const std::string& target)> stage;
  // The archive request, its body handed to `sink`.
  std::function<Result<HttpStatus>(const HttpRequest& request, const BodySink& sink,
                                   const OnChunk& on_chunk)>
      download;
  // Yes/no question; true for yes.
  std::function<bool(const Prompt&)> ask;
  // A notice with only an OK button.
  std::function<void(const Prompt&)> tell;
  std::function<void(std::string_view event, const std::string& payload)> emit;
  std::function<Result<void>(const std::string& target, std::span<const std::uint8_t> archive)>
      install;
  // Starts the installed AppImage and lets this process end.
  std::function<Result<void>(const std::string& appimage)> restart;
};

enum class FlowEnd { UpToDate, Failed, Declined, KeptOld, Restarting };

// Whatever a port throws ends the flow as a failure, reported like one.
FlowEnd run_update_flow(const FlowSettings& settings, const FlowPorts& ports);

}  // namespace orvantide::updater
