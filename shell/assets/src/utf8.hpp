// UTF-8 validation shared by the handler and the sniffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace orvantide::assets {

// Length of the valid UTF-8 sequence at b[i], or 0 with `bad` set to the
// length of the maximal invalid subpart there.
inline std::size_t utf8_sequence(std::span<const std::uint8_t> b, std::size_t i, std::size_t& bad) {
  std::uint8_t c = b[i];
  if (c < 0x80) return 1;
  std::size_t len;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= b.size()) {
      bad = k;
      return 0;
    }
    std::uint8_t cc = b[i + k];
    bool ok = k == 1 ? (cc >= lo && cc <= hi) : (cc >= 0x80 && cc <= 0xBF);
    if (!ok) {
      bad = k;
      return 0;
    }
  }
  return len;
}

inline bool valid_utf8(std::span<const std::uint8_t> b) {
  std::size_t bad = 0;
  for (std::size_t i = 0; i < b.size();) {
    std::size_t n = utf8_sequence(b, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace orvantide::assets
