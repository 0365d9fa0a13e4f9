// The service's records: accounts, sessions, subscriptions, library items,
// chapters, notes and uploads, over one SQLite database and a files folder.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "db.hpp"

namespace orvantide::server {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

struct User {
  std::string id;
  std::string email;
};

struct LoginResult {
  User user;
  std::string token;
  int64_t remaining_credits = 0;
};

// Builds absolute, signed addresses of stored media (audio, covers): the
// player fetches them without a token, so the address itself is the proof.
class MediaUrls {
 public:
  MediaUrls(std::string public_base, std::string secret);
  std::string url(const std::string& item_id, const std::string& name) const;
  bool verify(const std::string& item_id, const std::string& name, const std::string& sig) const;
  const std::string& base() const { return base_; }
  void set_base(std::string base) { base_ = std::move(base); }

 private:
  std::string sig(const std::string& item_id, const std::string& name) const;
  std::string base_;
  std::string secret_;
};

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
  std::vector<ChapterNode> tree;        // empty for a single piece of audio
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

class Store {
 public:
  Store(const std::filesystem::path& data_dir, MediaUrls media);

  Db& db() { return db_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  std::filesystem::path item_dir(const std::string& item_id) const;
  std::filesystem::path storage_path(const std::string& key) const;
  MediaUrls& media() { return media_; }

  // Accounts and sessions.
  User create_user(const std::string& email, const std::string& password);
  std::optional<User> find_user_by_email(const std::string& email);
  LoginResult login(const std::string& email, const std::string& password);
  std::string open_session(const std::string& user_id);
  std::optional<User> user_for_token(const std::string& token);
  void revoke_sessions(const std::string& user_id);
  void delete_user(const std::string& user_id);
  void set_password(const std::string& user_id, const std::string& password);

  json profile(const std::string& user_id);
  json patch_profile(const std::string& user_id, const json& updates);
  json preferences(const std::string& user_id);
  json update_preferences(const std::string& user_id, const json& updates);
  json summary(const User& user);
  void store_survey(const std::string& user_id, const json& record);

  // Subscriptions.
  json subscriptions(const std::string& user_id);
  json payment_details(const std::string& user_id);
  void cancel_web_subscription(const std::string& user_id);
  void modify_web_subscription(const std::string& user_id, const std::string& price_id);
  json payment_methods(const std::string& user_id);
  // kind: web, apple, google, none, canceled, expired.
  void set_subscription(const std::string& user_id, const std::string& kind);
  bool has_active_subscription(const std::string& user_id);

  // Library.
  std::string library_json(const std::string& user_id);
  json item_json(const std::string& user_id, const std::string& item_id);
  json update_item(const std::string& user_id, const std::string& item_id,
                   const std::optional<json>& tags, const std::optional<std::string>& title);
  json delete_item(const std::string& user_id, const std::string& item_id);
  json chapter_detail(const std::string& user_id, const std::string& item_id,
                      const std::string& chapter_id);
  json processing_queue(const std::string& user_id);
  bool item_exists(const std::string& user_id, const std::string& item_id);

  // Conversions.
  json create_conversion(const std::string& user_id, const std::string& source_url,
                         const std::optional<std::string>& upload_key,
                         const std::string& name_hint, const std::optional<std::string>& title,
                         const std::optional<std::string>& demo_key = std::nullopt,
                         bool hold = false);
  json conversion_json(const std::string& item_id);
  std::optional<PendingItem> pending_item(const std::string& item_id);
  std::vector<std::string> unfinished_items();
  void set_status(const std::string& item_id, const char* status,
                  const std::optional<std::string>& cause = std::nullopt);
  // Sets Error with its cause, and never throws: when even that cannot be
  // written (a full disk), it is logged and the item stays unfinished, to be
  // taken up again at the next start.
  void record_failure(const std::string& item_id, const std::string& cause) noexcept;
  // Title: the document's own when it has one, else the item's, else the fallback.
  void set_item_details(const std::string& item_id, const std::optional<std::string>& title,
                        const std::string& fallback_title, const std::string& author);
  int64_t bump_attempts(const std::string& item_id);
  void finish_item(const std::string& item_id, const ConversionResult& result);
  // Whether the item still exists and is not deleted (a job checks this).
  bool item_alive(const std::string& item_id);
  void set_tags(const std::string& item_id, const json& tags);

  // Notes.
  json list_notes(const std::string& user_id, const std::optional<std::string>& item_id,
                  int limit, const std::optional<std::string>& cursor, bool include_deleted);
  json upsert_notes(const std::string& user_id, const json& notes);
  void delete_note(const std::string& user_id, const std::string& note_id);

  // Uploads. A posted form first claims its key (a row with size -1, which
  // readers never see), so one form is used once; the row is completed once
  // the file is in place, or released when the post fails.
  bool claim_upload(const std::string& key, const std::string& user_id,
                    const std::string& filename, const std::string& content_type);
  // False when the claim is gone (the account was deleted meanwhile).
  bool finish_upload(const std::string& key, int64_t size);
  void release_upload(const std::string& key);
  void record_upload(const std::string& key, const std::string& user_id,
                     const std::string& filename, const std::string& content_type, int64_t size);
  struct UploadInfo {
    std::string user_id, filename, content_type;
  };
  std::optional<UploadInfo> upload(const std::string& key);

  // At start, before serving: removes what writes cut short by a crash left
  // behind (claimed uploads, files in storage without a stored upload,
  // temporary files). Never throws; a full disk only defers the database part.
  void clear_unfinished_writes();

 private:
  ojson render_item(const std::string& item_id);
  ojson render_conversion_row(Query& q);
  ojson render_chapter(const std::string& item_id, const json& node);
  void bump_library(const std::string& user_id);

  std::filesystem::path data_dir_;
  Db db_;
  MediaUrls media_;
  std::atomic<uint64_t> library_generation_{1};
  std::mutex cache_mutex_;
  std::map<std::string, std::pair<uint64_t, std::string>> library_cache_;
};

// Serialization of chapter trees kept in items.tree_json.
json tree_to_json(const std::vector<ChapterNode>& tree);

}  // namespace orvantide::server
