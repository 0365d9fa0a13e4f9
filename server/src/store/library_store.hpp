// The library: a user's items as the interface lists and edits them, their
// chapters, and the processing queue. Whole lists are rendered once per
// change and served from a cache until the next one.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "db.hpp"
#include "store/media_urls.hpp"
#include "store/store_common.hpp"

namespace orvantide::server {

// Queue states as the interface knows them.
namespace status {
inline constexpr const char* kInitializing = "initializing";
inline constexpr const char* kDownloaded = "downloadedPDF";
inline constexpr const char* kExtracted = "completedExtraction";
inline constexpr const char* kIncomplete = "incomplete";
inline constexpr const char* kComplete = "complete";
inline constexpr const char* kDeleted = "deleted";
inline constexpr const char* kError = "Error";
}  // namespace status

class LibraryStore {
 public:
  LibraryStore(Db& db, const DataPaths& paths, const MediaUrls& media);

  // {"data": [...]}: the user's finished items, newest first.
  std::string library_json(const std::string& user_id);
  json item_json(const std::string& user_id, const std::string& item_id);
  json update_item(const std::string& user_id, const std::string& item_id,
                   const std::optional<json>& tags, const std::optional<std::string>& title);
  void set_tags(const std::string& item_id, const json& tags);
  // Marks the item deleted with its notes, removes its files; returns it as it was.
  json delete_item(const std::string& user_id, const std::string& item_id);
  json chapter_detail(const std::string& user_id, const std::string& item_id,
                      const std::string& chapter_id);
  json processing_queue(const std::string& user_id);
  // A finished item of this user.
  bool item_exists(const std::string& user_id, const std::string& item_id);
  // A finished item of anyone (its media may be served).
  bool item_complete(const std::string& item_id);
  // Whether the user has any item at all, in whatever state.
  bool has_items(const std::string& user_id);
  std::vector<std::string> chapter_ids(const std::string& item_id);
  // The item as an audio conversion; null when there is none.
  json conversion_json(const std::string& item_id);

  // Lists rendered before a change are not served again.
  void changed() { library_generation_.fetch_add(1); }

 private:
  ojson render_item(const std::string& item_id);
  ojson render_conversion_row(Query& q);
  ojson render_chapter(const std::string& item_id, const json& node);

  Db& db_;
  const DataPaths& paths_;
  const MediaUrls& media_;
  std::atomic<uint64_t> library_generation_{1};
  std::mutex cache_mutex_;
  std::map<std::string, std::pair<uint64_t, std::string>> library_cache_;
};

}  // namespace orvantide::server
