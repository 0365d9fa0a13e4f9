/*
 * Builds the perfect-hash layout that lookup_slot reads. build rejects duplicates, then draws
 * seeds from a fixed splitmix sequence and hands each to try_seed until one places every key.
 * try_seed groups keys by g into bucket_count(n) buckets, the same count lookup_slot divides by,
 * and gives each bucket the first displacement that sends all its members to free, distinct slots.
 */
#include "orvantide/phf.hpp"

#include <algorithm>
#include <numeric>
#include <stdexcept>
#include <string>
#include <unordered_set>

namespace orvantide::assets::phf {
namespace {

// Advances state and returns the next seed; the fixed start state in build makes the seeds, and so
// the layout, the same on every run.
std::uint64_t splitmix(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// One attempt under a fixed seed; false when some bucket cannot be placed.
bool try_seed(std::span<const std::string_view> keys, std::uint64_t seed, Layout& out) {
  const std::size_t n = keys.size();
  const std::size_t nb = bucket_count(n);

  std::vector<Hashes> hashes(n);
  std::vector<std::vector<std::size_t>> buckets(nb);
  for (std::size_t i = 0; i < n; ++i) {
    hashes[i] = hash(keys[i], seed);
    buckets[hashes[i].g % nb].push_back(i);
  }

  // Largest buckets first: they are the hardest to fit while the table is empty.
  std::vector<std::size_t> order(nb);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return buckets[a].size() > buckets[b].size();
  });

  constexpr std::size_t kFree = static_cast<std::size_t>(-1);
  std::vector<std::size_t> slots(n, kFree);
  // Generation stamps let a failed try be undone without clearing.
  std::vector<std::uint64_t> tried(n, 0);
  std::uint64_t generation = 0;
  std::vector<Displacement> disps(nb, Displacement{0, 0});
  std::vector<std::size_t> placed;

  for (std::size_t b : order) {
    const auto& members = buckets[b];
    if (members.empty()) continue;
    bool done = false;
    for (std::uint32_t d1 = 0; d1 < n && !done; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !done; ++d2) {
        ++generation;
        placed.clear();
        Displacement d{d1, d2};
        bool ok = true;
        for (std::size_t k : members) {
          std::size_t s = slot(hashes[k], d, n);
          // A stamp equal to the current generation means another member of this bucket already
          // took s in this try.
          if (slots[s] != kFree || tried[s] == generation) {
            ok = false;
            break;
          }
          tried[s] = generation;
          placed.push_back(s);
        }
        if (!ok) continue;
        // Slots are written only once the whole bucket fits, so a failed try leaves them
        // untouched.
        for (std::size_t j = 0; j < members.size(); ++j) slots[placed[j]] = members[j];
        disps[b] = d;
        done = true;
      }
    }
    if (!done) return false;
  }

  out.seed = seed;
  out.displacements = std::move(disps);
  out.slots = std::move(slots);
  return true;
}

}  // namespace

Layout build(std::span<const std::string_view> keys) {
  // Two equal keys would hash alike and land on one slot under every seed, so without this check
  // the search could only end in the runtime error.
  std::unordered_set<std::string_view> seen;
  for (auto k : keys) {
    if (!seen.insert(k).second) {
      throw std::invalid_argument("duplicate key in perfect-hash input: " + std::string(k));
    }
  }

  Layout layout;
  // With no keys the layout keeps seed 0 and empty vectors, which lookup_slot answers with n.
  if (keys.empty()) return layout;

  std::uint64_t state = 0x6f7276616e746964ULL;
  // Each seed fails with small probability; a few hundred tries are never needed in practice.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (try_seed(keys, splitmix(state), layout)) return layout;
  }
  throw std::runtime_error("could not build a perfect-hash layout");
}

}  // namespace orvantide::assets::phf
