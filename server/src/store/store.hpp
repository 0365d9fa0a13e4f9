// The service's records over one SQLite database and a files folder. Store
// owns the database handle and the parts that speak SQL, one per domain;
// everything outside the store asks them, never the database.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "db.hpp"
#include "store/account_store.hpp"
#include "store/conversion_store.hpp"
#include "store/library_store.hpp"
#include "store/media_urls.hpp"
#include "store/note_store.hpp"
#include "store/store_common.hpp"
#include "store/subscription_store.hpp"
#include "store/upload_store.hpp"

namespace orvantide::server {

class Store {
 public:
  Store(const std::filesystem::path& data_dir, MediaUrls media);
  Store(const Store&) = delete;

  AccountStore& accounts() { return accounts_; }
  SubscriptionStore& subscriptions() { return subscriptions_; }
  LibraryStore& library() { return library_; }
  ConversionStore& conversions() { return conversions_; }
  NoteStore& notes() { return notes_; }
  UploadStore& uploads() { return uploads_; }

  const std::filesystem::path& data_dir() const { return paths_.root; }
  std::filesystem::path item_dir(const std::string& item_id) const {
    return paths_.item_dir(item_id);
  }
  std::filesystem::path storage_path(const std::string& key) const {
    return paths_.storage_path(key);
  }
  MediaUrls& media() { return media_; }
  // The handle itself, for tests that look into the file. The service's own
  // code asks the parts above.
  Db& db() { return db_; }

  // Shortcuts to the parts, kept for the tests' fixtures, which build a
  // store's contents directly; the service's own code goes through the parts.
  User create_user(const std::string& email, const std::string& password) {
    return accounts_.create_user(email, password);
  }
  std::optional<User> find_user_by_email(const std::string& email) {
    return accounts_.find_user_by_email(email);
  }
  std::string open_session(const std::string& user_id) { return accounts_.open_session(user_id); }
  void revoke_sessions(const std::string& user_id) { accounts_.revoke_sessions(user_id); }
  void set_subscription(const std::string& user_id, const std::string& kind) {
    subscriptions_.set_subscription(user_id, kind);
  }
  bool item_exists(const std::string& user_id, const std::string& item_id) {
    return library_.item_exists(user_id, item_id);
  }
  json create_conversion(const std::string& user_id, const std::string& source_url,
                         const std::optional<std::string>& upload_key, const std::string& name_hint,
                         const std::optional<std::string>& title,
                         const std::optional<std::string>& demo_key = std::nullopt,
                         bool hold = false) {
    return conversions_.create_conversion(user_id, source_url, upload_key, name_hint, title,
                                          demo_key, hold);
  }
  void set_status(const std::string& item_id, const char* st) {
    conversions_.set_status(item_id, st);
  }
  std::vector<std::string> unfinished_items() { return conversions_.unfinished_items(); }
  void finish_item(const std::string& item_id, const ConversionResult& result) {
    conversions_.finish_item(item_id, result);
  }
  void record_upload(const std::string& key, const std::string& user_id,
                     const std::string& filename, const std::string& content_type, int64_t size) {
    uploads_.record_upload(key, user_id, filename, content_type, size);
  }

  // At start, before serving: removes what writes cut short by a crash left
  // behind (claimed uploads, files in storage without a stored upload,
  // temporary files). Never throws; a full disk only defers the database part.
  void clear_unfinished_writes();

 private:
  DataPaths paths_;
  Db db_;
  MediaUrls media_;
  LibraryStore library_;
  ConversionStore conversions_;
  AccountStore accounts_;
  SubscriptionStore subscriptions_;
  NoteStore notes_;
  UploadStore uploads_;
};

}  // namespace orvantide::server
