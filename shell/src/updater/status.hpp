// The updater's events to the page: its status and the download's progress.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvantide::updater {

enum class Status { Downloaded, Done, UpToDate, Error };

// {"status":"ERROR","error":"..."}; `error` only for Status::Error.
std::string status_payload(Status status, std::string_view error = {});

// {"chunkLength":N,"contentLength":N|null}
std::string progress_payload(std::size_t chunk_length, std::optional<std::uint64_t> content_length);

}  // namespace orvantide::updater
