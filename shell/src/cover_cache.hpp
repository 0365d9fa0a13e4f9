// Covers for the desktop's media controls: MPRIS wants a local file, so a
// cover's address is fetched once into the user's cache folder.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace orvantide {

// Where the cover from `url` is kept under `dir`: one file per address, its
// name safe for any address. nullopt for an address the shell will not
// fetch (only http and https).
std::optional<std::string> cover_file(std::string_view dir, std::string_view url);

struct CoverLimits {
  long timeout_seconds = 30;                          // per fetch, connecting included
  std::uint64_t max_bytes = std::uint64_t{10} << 20;  // a larger cover is not kept
};

class CoverCache {
 public:
  // Files go under `dir` (made when first needed).
  explicit CoverCache(std::string dir, CoverLimits limits = {});
  CoverCache(const CoverCache&) = delete;
  CoverCache& operator=(const CoverCache&) = delete;
  // Cancels the fetches under way and waits for their threads.
  ~CoverCache();

  // Calls `done` on the main loop with the cover's file:// URI, at once when
  // it is cached; never when the fetch fails or the cache is gone by then.
  void fetch(const std::string& url, std::function<void(const std::string& uri)> done);

  struct Pending;

 private:
  struct Fetch {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };

  std::string dir_;
  CoverLimits limits_;
  std::shared_ptr<bool> alive_;
  std::atomic<bool> cancelled_{false};
  std::list<Fetch> fetches_;
};

}  // namespace orvantide
