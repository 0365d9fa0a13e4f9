// Small shared pieces: the error every handler may throw, clocks, checks.
#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orvantide::server {

// A failure answered as {"error_reason", "error_type"} with the given status.
struct ApiError : std::runtime_error {
  ApiError(int status, std::string type, const std::string& reason)
      : std::runtime_error(reason), status(status), type(std::move(type)) {}
  int status;
  std::string type;
};

inline ApiError bad_request(const std::string& reason) { return {400, "bad_request", reason}; }
inline ApiError not_found(const std::string& reason) { return {404, "not_found", reason}; }
inline ApiError unauthorized() { return {401, "unauthorized", "Please sign in again."}; }

// The disk (or the database on it) has no room left. The HTTP layer answers
// it 507 with kStorageFullReason; what() is the detail for the log.
struct StorageFull : std::runtime_error {
  using std::runtime_error::runtime_error;
};
inline constexpr const char* kStorageFullReason = "The service has run out of storage space.";

// Whether a failure was a lack of space: StorageFull, or a system or
// filesystem error for ENOSPC or EDQUOT.
bool is_storage_full(const std::exception& e);
bool is_storage_full_errno(int err);

inline int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// "YYYY-MM-DD" of a time in UTC.
std::string iso_date(int64_t ms);
// "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string iso_datetime(int64_t ms);
// Whether text is a real calendar date "YYYY-MM-DD".
bool is_iso_date(std::string_view text);
int64_t add_months_ms(int64_t ms, int months);

// Identifiers issued here, and the chapter ids, are short runs of these.
bool is_valid_id(std::string_view id);

// ASCII lower case.
std::string lower(std::string s);
// Without leading and trailing spaces, tabs and line ends.
std::string trim(const std::string& s);

}  // namespace orvantide::server
