// The whole update, start to end, over ports for the network, the dialogs,
// the disk and the page, so it runs the same on the background task and in
// tests. It blocks while a dialog waits for its answer.
#pragma once

#include <cstdint>
#include <functional>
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

namespace orvantide::updater {

struct FlowSettings {
  std::string product_name;
  SemVer current_version;
  std::vector<std::string> endpoints;
  std::string pubkey;                   // base64 of the minisign public-key text
  std::optional<std::string> appimage;  // the AppImage file being run
};

struct FlowPorts {
  FetchManifest fetch_manifest;
  // The archive request (its headers and redirect limit are the port's).
  std::function<Result<HttpResponse>(const std::string& url, const OnChunk& on_chunk)> download;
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

FlowEnd run_update_flow(const FlowSettings& settings, const FlowPorts& ports);

}  // namespace orvantide::updater
