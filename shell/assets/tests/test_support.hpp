// Helpers for building small asset tables by hand in tests.
#pragma once

#include <brotli/encode.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "orvantide/assets.hpp"
#include "orvantide/phf.hpp"

namespace orvantide_test {

// The table that the fixture tests compare against the files under kFixtureDist.
const orvantide::assets::AssetTable& fixture_table();

// Fails brotli decoding right in its header.
inline const std::string kNotBrotli = "this is not a brotli stream";

// ORVANTIDE_FIXTURE_DIST is a macro that must be defined at compile time and expand to something a
// path can be built from.
inline const std::filesystem::path kFixtureDist = ORVANTIDE_FIXTURE_DIST;

// Reads the whole file in binary mode, so the bytes compare exactly with decompressed bodies. A
// file that cannot be opened throws rather than reading as empty.
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Compresses at quality 5 with window 22 into a buffer sized for the encoder's worst case, then
// shrinks the buffer to the length actually written. Empty input still yields a stream that
// decompresses to empty.
inline std::string brotli(std::string_view data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()), '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli failed");
  }
  out.resize(size);
  return out;
}

inline std::string to_string(const std::vector<std::uint8_t>& v) { return {v.begin(), v.end()}; }

// The span views s's bytes without copying, so s must outlive every use of the span.
inline std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A table over (key, stored stream) pairs laid out like the generated ones.
class OwnedTable {
 public:
  // stored_ is filled first, because the keys and the entries' byte spans view its strings.
  // entries_ follows the layout's slot order, so entry s holds the key that build placed in slot
  // s.
  explicit OwnedTable(std::vector<std::pair<std::string, std::string>> stored)
      : stored_(std::move(stored)) {
    std::vector<std::string_view> keys;
    for (const auto& [k, v] : stored_) keys.push_back(k);
    layout_ = orvantide::assets::phf::build(keys);
    for (std::size_t i : layout_.slots) {
      entries_.push_back({stored_[i].first, bytes_of(stored_[i].second)});
    }
    orvantide::assets::TableData data;
    data.seed = layout_.seed;
    data.displacements = layout_.displacements;
    data.entries = entries_;
    // The table is built last, once every member it may refer to is filled.
    table_.emplace(data);
  }
  // Copying is deleted because entries_ holds spans over stored_'s streams, and a copy would leave
  // those spans pointing into the original.
  OwnedTable(const OwnedTable&) = delete;
  OwnedTable& operator=(const OwnedTable&) = delete;

  const orvantide::assets::AssetTable& operator*() const { return *table_; }
  const orvantide::assets::AssetTable* operator->() const { return &*table_; }

 private:
  std::vector<std::pair<std::string, std::string>> stored_;
  orvantide::assets::phf::Layout layout_;
  std::vector<orvantide::assets::Entry> entries_;
  // optional lets the table be built in the constructor body, after the views it needs exist.
  std::optional<orvantide::assets::AssetTable> table_;
};

}  // namespace orvantide_test
