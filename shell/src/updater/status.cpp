/*
 * Turns updater status and download progress into the JSON strings sent to the page, quoting
 * status names and errors with bridge::json_string and adding the error field only for
 * Status::Error.
 */
#include "updater/status.hpp"

#include "bridge.hpp"

namespace orvantide::updater {
namespace {

std::string_view status_name(Status status) {
  switch (status) {
    case Status::Downloaded:
      return "DOWNLOADED";
    case Status::Done:
      return "DONE";
    case Status::UpToDate:
      return "UPTODATE";
    case Status::Error:
      return "ERROR";
  }
  // Reached only for a value outside the four enumerators.
  return "ERROR";
}

}  // namespace

std::string status_payload(Status status, std::string_view error) {
  std::string out = "{\"status\":" + bridge::json_string(status_name(status));
  if (status == Status::Error) out += ",\"error\":" + bridge::json_string(error);
  return out + "}";
}

std::string progress_payload(std::size_t chunk_length,
                             std::optional<std::uint64_t> content_length) {
  // An unknown content length is written as JSON null, e.g.
  // {"chunkLength":512,"contentLength":null}.
  return "{\"chunkLength\":" + std::to_string(chunk_length) + ",\"contentLength\":" +
         (content_length ? std::to_string(*content_length) : std::string("null")) + "}";
}

}  // namespace orvantide::updater
