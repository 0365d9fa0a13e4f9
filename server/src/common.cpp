/*
 * Holds stateless helpers for the server. They recognise out-of-space failures, format and check
 * UTC dates, shift a time by calendar months, validate identifiers, and trim or lower-case ASCII
 * text. The time functions take milliseconds since the Unix epoch and work in UTC through gmtime_r
 * and timegm.
 */
#include "common.hpp"

#include <cctype>
#include <cerrno>
#include <ctime>
#include <system_error>

namespace orvantide::server {

bool is_storage_full_errno(int err) { return err == ENOSPC || err == EDQUOT; }

// A StorageFull counts at once. A system_error counts only in the generic or system category, so a
// code from another category whose number equals ENOSPC or EDQUOT is not misread as a full disk.
bool is_storage_full(const std::exception& e) {
  if (dynamic_cast<const StorageFull*>(&e)) return true;
  if (auto* se = dynamic_cast<const std::system_error*>(&e)) {
    const auto& cat = se->code().category();
    return (cat == std::generic_category() || cat == std::system_category()) &&
           is_storage_full_errno(se->code().value());
  }
  return false;
}

std::string iso_date(int64_t ms) {
  // Division truncates, so the millisecond part is dropped before conversion.
  std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

std::string iso_datetime(int64_t ms) {
  std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  char out[48];
  // The remainder supplies the fraction, so 1500 ms prints as "1970-01-01T00:00:01.500Z".
  std::snprintf(out, sizeof out, "%s.%03dZ", buf, static_cast<int>(ms % 1000));
  return out;
}

bool is_iso_date(std::string_view s) {
  // The shape is checked first, so stoi only ever sees digits.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return false;
  int y = std::stoi(std::string(s.substr(0, 4)));
  int m = std::stoi(std::string(s.substr(5, 2)));
  int d = std::stoi(std::string(s.substr(8, 2)));
  // Year 0000 is rejected. A month outside 1 to 12 returns before it can index days[].
  if (y < 1 || m < 1 || m > 12 || d < 1) return false;
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // "2024-02-29" passes because 2024 is a leap year. "2023-02-29" and "1900-02-29" fail, because
  // 1900 is divisible by 100 but not by 400.
  return d <= days[m - 1] + (m == 2 && leap ? 1 : 0);
}

int64_t add_months_ms(int64_t ms, int months) {
  std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  // timegm normalises an out-of-range month and day. Adding one month to 31 January 2023 gives "31
  // February", which rolls over to 3 March. A month of 13 moves into the next year.
  tm.tm_mon += months;
  return static_cast<int64_t>(timegm(&tm)) * 1000;
}

bool is_valid_id(std::string_view id) {
  // The length must be 1 to 64 and only ASCII letters, digits, '-' and '_' are allowed. new_id's
  // 24 hex digits fit.
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  // A string of only spaces, tabs, CRs and LFs gives "". Other whitespace, such as form feed, is
  // kept.
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

}  // namespace orvantide::server
