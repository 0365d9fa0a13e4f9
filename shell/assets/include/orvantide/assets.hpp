// The interface files compiled into the program and the handler that serves
// them on the private URL scheme.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvantide/phf.hpp"
#include "orvantide/result.hpp"

namespace orvantide::assets {

inline constexpr std::string_view kScheme = "orvantide";
inline constexpr std::string_view kOrigin = "orvantide://localhost";

// One stored file: its absolute key ("/index.html") and its bytes as one brotli stream.
struct Entry {
  std::string_view key;
  std::span<const std::uint8_t> data;
};

// Inline-script digests of one page, in content-security-policy source form.
struct PageScriptHashes {
  std::string_view page;
  std::span<const std::string_view> hashes;
};

// What the generator emits: the perfect-hash layout, the entries in slot
// order, and the policy sources ("'sha256-<base64>'").
struct TableData {
  std::uint64_t seed = 0;
  std::span<const phf::Displacement> displacements;
  std::span<const Entry> entries;
  std::span<const std::string_view> script_hashes;
  std::span<const PageScriptHashes> inline_script_hashes;
};

class AssetTable {
 public:
  constexpr explicit AssetTable(const TableData& data) : data_(data) {}

  // The stored entry under this exact key, if any.
  const Entry* find(std::string_view key) const;

  // The file's bytes, decompressed anew on every call; nothing when the key
  // is absent or its stream does not decompress.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;

  std::size_t size() const { return data_.entries.size(); }

  std::vector<std::string_view> keys() const {
    std::vector<std::string_view> out;
    out.reserve(data_.entries.size());
    for (const Entry& e : data_.entries) out.push_back(e.key);
    return out;
  }
  std::span<const Entry> entries() const { return data_.entries; }

  std::span<const std::string_view> script_hashes() const { return data_.script_hashes; }
  std::span<const PageScriptHashes> inline_script_hashes() const {
    return data_.inline_script_hashes;
  }
  // Inline-script digests of one page ("/index.html"); empty when it has none.
  std::span<const std::string_view> inline_script_hashes(std::string_view page) const;

 private:
  TableData data_;
};

// Decompresses one complete brotli stream; nothing when it is corrupt,
// truncated or followed by stray bytes.
std::optional<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> stream);

// The table built from the interface's distribution directory.
const AssetTable& embedded_table();

struct Response {
  std::vector<std::uint8_t> body;
  std::string mime;
};

inline constexpr std::string_view kNoUri = "Could not get uri.";
inline constexpr std::string_view kNotFound = "Could not get requested file.";

// Answers one request on the private scheme; a failure carries kNoUri or
// kNotFound. Never throws; a miss on the first lookup writes one warning line
// to standard error.
Result<Response> handle_request(const AssetTable& table, const char* uri,
                                std::string_view origin = kOrigin);

// Content type from well-known leading-byte signatures; "text/plain" for
// anything that reads as text, nothing when no rule matches.
std::optional<std::string_view> sniff_mime(std::span<const std::uint8_t> bytes);

// Content type from the text after the last "." of a name (the whole name when
// there is none); "text/html" for anything unknown.
std::string_view mime_from_extension(std::string_view name);

// Type for bytes served under a requested name: sniffed, except that ".svg"
// names skip sniffing and "text/plain" defers to the extension.
std::string_view choose_mime(std::string_view name, std::span<const std::uint8_t> bytes);

// Percent-decodes, leaving malformed escapes as they stand, and replaces
// invalid UTF-8 in the result by U+FFFD.
std::string percent_decode(std::string_view s);

// Replaces each maximal invalid UTF-8 subsequence by U+FFFD.
std::string utf8_lossy(std::span<const std::uint8_t> bytes);

}  // namespace orvantide::assets
