// Perfect-hash layout shared by the build-time generator and the run-time lookup.
//
// CHD scheme: every key hashes to (g, f1, f2) under a seed; g picks a bucket,
// each bucket owns one displacement (d1, d2), and the key's slot is
// (f1 + f2 * d1 + d2) mod n. The generator searches a seed and displacements
// that send every key to its own slot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace orvantide::assets::phf {

// Keys per bucket on average; the displacement table has ceil(n / kLambda) entries.
inline constexpr std::size_t kLambda = 5;

struct Displacement {
  std::uint32_t d1;
  std::uint32_t d2;
};

struct Hashes {
  std::uint32_t g;
  std::uint32_t f1;
  std::uint32_t f2;
};

namespace detail {

constexpr std::uint64_t rotl(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

constexpr std::uint64_t fmix(std::uint64_t k) {
  k ^= k >> 33;
  k *= 0xff51afd7ed558ccdULL;
  k ^= k >> 33;
  k *= 0xc4ceb9fe1a85ec53ULL;
  k ^= k >> 33;
  return k;
}

inline std::uint64_t load_le(const unsigned char* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t{p[i]} << (8 * i);
  return v;
}

}  // namespace detail

// Seeded 128-bit hash folded into the three CHD values. Must never change
// without regenerating every table, which the build does anyway.
inline Hashes hash(std::string_view key, std::uint64_t seed) {
  constexpr std::uint64_t c1 = 0x87c37b91114253d5ULL;
  constexpr std::uint64_t c2 = 0x4cf5ad432745937fULL;
  const auto* p = reinterpret_cast<const unsigned char*>(key.data());
  std::size_t len = key.size();
  std::uint64_t h1 = seed ^ 0x9e3779b97f4a7c15ULL;
  std::uint64_t h2 = detail::rotl(seed, 32) ^ (len * c2);
  while (len >= 8) {
    std::uint64_t k = detail::load_le(p, 8);
    k = detail::rotl(k * c1, 31) * c2;
    h1 = detail::rotl(h1 ^ k, 27) + h2;
    h1 = h1 * 5 + 0x52dce729;
    h2 = detail::rotl(h2 ^ (k * c1), 33) + h1;
    p += 8;
    len -= 8;
  }
  std::uint64_t tail = detail::load_le(p, len) ^ (std::uint64_t{len} << 59);
  h1 ^= detail::rotl(tail * c1, 31) * c2;
  h1 += h2;
  h2 += h1;
  h1 = detail::fmix(h1);
  h2 = detail::fmix(h2 ^ key.size());
  h1 += h2;
  h2 += h1;
  return {static_cast<std::uint32_t>(h1 >> 32), static_cast<std::uint32_t>(h1),
          static_cast<std::uint32_t>(h2)};
}

inline std::size_t slot(const Hashes& h, const Displacement& d, std::size_t n) {
  return static_cast<std::size_t>((std::uint64_t{h.f1} + std::uint64_t{h.f2} * d.d1 + d.d2) % n);
}

inline std::size_t bucket_count(std::size_t n) { return (n + kLambda - 1) / kLambda; }

// Where a key would sit, or n when the table is empty.
inline std::size_t lookup_slot(std::string_view key, std::uint64_t seed,
                               std::span<const Displacement> displacements, std::size_t n) {
  if (n == 0 || displacements.empty()) return n;
  Hashes h = hash(key, seed);
  return slot(h, displacements[h.g % displacements.size()], n);
}

struct Layout {
  std::uint64_t seed = 0;
  std::vector<Displacement> displacements;
  // slots[i] is the index (in the input) of the key stored at slot i.
  std::vector<std::size_t> slots;
};

// Builds a layout for distinct keys; throws std::invalid_argument on duplicates.
// Deterministic: the same keys always give the same layout.
Layout build(std::span<const std::string_view> keys);

}  // namespace orvantide::assets::phf
