/*
 * Returns a secret from a non-empty environment variable, or else from a non-empty file in the
 * data directory with trailing line breaks stripped. Failing both, it base64url-encodes random_len
 * random bytes and writes them to that file for later starts.
 */
#include "secrets.hpp"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "crypto.hpp"
#include "files.hpp"

namespace fs = std::filesystem;

namespace orvantide::server {

std::string load_secret(const fs::path& data_dir, const char* env_name, const char* file_name,
                        size_t random_len) {
  if (const char* v = std::getenv(env_name); v && *v) return v;
  fs::path p = data_dir / file_name;
  if (fs::exists(p)) {
    std::string s = read_file(p);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    if (!s.empty()) {
      // Tighten a file someone loosened by hand.
      std::error_code ec;
      fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write, ec);
      return s;
    }
  }
  std::string s = base64url(random_bytes(random_len));
  write_file_atomic(p, s + "\n");
  return s;
}

}  // namespace orvantide::server
