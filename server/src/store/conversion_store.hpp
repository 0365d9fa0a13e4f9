// Conversions: an item from the moment it is asked for until its audio is in
// place — its state, attempts and cause of failure, and the finished result.
// The jobs write here; the library reads the same items.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "db.hpp"
#include "store/library_store.hpp"
#include "store/store_common.hpp"

namespace orvantide::server {

// One chapter of a finished conversion, as kept in an item's tree.
struct ChapterNode {
  std::string id;
  std::string title;
  int64_t estimated_ms = 0;
  int64_t word_count = 0;
  int64_t size_bytes = 0;
  std::vector<ChapterNode> children;
};

struct ChapterResult {
  std::string chapter_id;
  std::string audio_file;  // file name inside the item's folder
  int64_t duration_ms = 0;
  json detail;  // ChapterDetailsDTO without the per-request parts
};

struct ConversionResult {
  std::string title;
  std::string document_type;
  int64_t num_pages = 0;
  std::string pdf_title;
  int64_t word_count = 0;
  std::vector<ChapterNode> tree;          // empty for a single piece of audio
  std::optional<std::string> audio_file;  // the single piece of audio
  std::optional<std::string> cover_file;
  std::vector<ChapterResult> chapters;
};

struct PendingItem {
  std::string id;
  std::string user_id;
  std::string status;
  std::string source_url;
  std::optional<std::string> upload_key;
  std::string name_hint;
  std::string voice;
  int64_t attempts = 0;
  std::optional<std::string> demo_key;
};

class ConversionStore {
 public:
  ConversionStore(Db& db, LibraryStore& library);

  // A new item in the user's voice; returns it as an audio conversion.
  json create_conversion(const std::string& user_id, const std::string& source_url,
                         const std::optional<std::string>& upload_key, const std::string& name_hint,
                         const std::optional<std::string>& title,
                         const std::optional<std::string>& demo_key = std::nullopt,
                         bool hold = false);
  // The user's conversions still under way (held ones do not count).
  int64_t active_conversions(const std::string& user_id);
  std::optional<PendingItem> pending_item(const std::string& item_id);
  std::vector<std::string> unfinished_items();
  void set_status(const std::string& item_id, const char* status,
                  const std::optional<std::string>& cause = std::nullopt);
  // Title: the document's own when it has one, else the item's, else the fallback.
  void set_item_details(const std::string& item_id, const std::optional<std::string>& title,
                        const std::string& fallback_title, const std::string& author);
  int64_t bump_attempts(const std::string& item_id);
  void finish_item(const std::string& item_id, const ConversionResult& result);
  // Whether the item still exists and is not deleted (a job checks this).
  bool item_alive(const std::string& item_id);
  // Keeps the user's failed item with this demo key in the processing queue
  // (which shows failures for a day after their last change).
  void touch_failed_item(const std::string& user_id, const std::string& demo_key);

 private:
  Db& db_;
  LibraryStore& library_;
};

// Serialization of chapter trees kept in items.tree_json.
json tree_to_json(const std::vector<ChapterNode>& tree);

}  // namespace orvantide::server
