// Covers for the desktop's media controls: MPRIS wants a local file, so a
// cover's address is fetched once into the user's cache folder.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvantide {

// Where the cover from `url` is kept under `dir`: one file per address, its
// name safe for any address. nullopt for an address the shell will not
// fetch (only http and https).
std::optional<std::string> cover_file(std::string_view dir, std::string_view url);

class CoverCache {
 public:
  // Files go under `dir` (made when first needed).
  explicit CoverCache(std::string dir);
  CoverCache(const CoverCache&) = delete;
  CoverCache& operator=(const CoverCache&) = delete;
  ~CoverCache();

  // Calls `done` on the main loop with the cover's file:// URI, at once when
  // it is cached; never when the fetch fails or the cache is gone by then.
  void fetch(const std::string& url, std::function<void(const std::string& uri)> done);

  struct Pending;

 private:
  std::string dir_;
  std::shared_ptr<bool> alive_;
};

}  // namespace orvantide
