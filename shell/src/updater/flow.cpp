/*
 * Runs one update from check to restart, and hands every network, dialog, disk and page action to
 * the ports. It checks the manifest, asks to install, stages and downloads the archive while
 * emitting progress, and verifies the signature against the offered version. It then installs over
 * the AppImage and asks to restart. Each failure inside run emits an Error status through one
 * helper and ends as Failed. The public entry turns a thrown exception into the same kind of
 * report.
 */
#include "updater/flow.hpp"

#include <exception>

#include "bridge.hpp"
#include "updater/minisign.hpp"
#include "updater/status.hpp"

namespace orvantide::updater {
namespace {

FlowEnd run(const FlowSettings& s, const FlowPorts& ports) {
  // Each failure path goes through here, so the page gets an Error status with the reason before
  // the flow returns Failed.
  auto fail = [&](const std::string& message) {
    ports.emit(bridge::kUpdateStatus, status_payload(Status::Error, message));
    return FlowEnd::Failed;
  };

  auto checked = check_for_update(s.endpoints, s.current_version, ports.fetch_manifest);
  if (!checked) return fail(checked.error().message);
  // A successful check that holds no update means the current version is the newest.
  if (!*checked) {
    ports.emit(bridge::kUpdateStatus, status_payload(Status::UpToDate));
    return FlowEnd::UpToDate;
  }
  const Update& update = **checked;
  if (!ports.ask(install_prompt(s.product_name, update.version.to_string(),
                                s.current_version.to_string(), update.notes)))
    return FlowEnd::Declined;

  // This is tested only after the user agrees, so other packages still see the offer before the
  // refusal.
  if (!s.appimage)
    return fail(
        "Cannot run updater on this Linux package. Currently only an AppImage can be updated.");

  {
    // The archive's private file; it goes before the restart question.
    auto store = ports.stage(*s.appimage);
    if (!store) return fail(store.error().message);
    ArchiveStore& kept = **store;
    auto response = ports.download(
        archive_request(update.download.url, s.archive_limit),
        [&kept](std::span<const std::uint8_t> chunk) { return kept.write(chunk); },
        [&](std::size_t chunk, auto total) {
          ports.emit(bridge::kUpdateDownloadProgress, progress_payload(chunk, total));
        });
    if (!response) return fail("Network error: " + response.error().message);
    // Any status outside 2xx fails. For example, 404 with a known phrase reads "...failed with
    // status: 404 Not Found".
    if (response->status < 200 || response->status > 299) {
      std::string status = std::to_string(response->status);
      if (!response->reason.empty()) status += " " + response->reason;
      return fail("Network error: Download request failed with status: " + status);
    }
    ports.emit(bridge::kUpdateStatus, status_payload(Status::Downloaded));

    // The archive is read back from the store only after the whole body has arrived, and its
    // signature is checked before install touches the target.
    auto archive = kept.bytes();
    if (!archive) return fail(archive.error().message);
    if (auto verified =
            verify_release(s.pubkey, update.download.signature, *archive, update.version);
        !verified)
      return fail(verified.error().message);

    if (auto installed = ports.install(*s.appimage, *archive); !installed)
      return fail(installed.error().message);
  }
  ports.emit(bridge::kUpdateStatus, status_payload(Status::Done));

  // Declining leaves the old program running, while the new file stays installed for the next
  // start.
  if (!ports.ask(restart_prompt())) return FlowEnd::KeptOld;
  if (auto restarted = ports.restart(*s.appimage); !restarted) {
    // The new file is in place; only starting it failed, so the user learns
    // that the old version goes on and the next start is the new one.
    FlowEnd end = fail(restarted.error().message);
    ports.tell(restart_failed_notice(s.product_name, restarted.error().message));
    return end;
  }
  return FlowEnd::Restarting;
}

}  // namespace

FlowEnd run_update_flow(const FlowSettings& settings, const FlowPorts& ports) {
  try {
    return run(settings, ports);
  } catch (const std::exception& error) {
    ports.emit(bridge::kUpdateStatus,
               status_payload(Status::Error, std::string("The update failed: ") + error.what()));
  }
  return FlowEnd::Failed;
}

}  // namespace orvantide::updater
