/*
 * Keeps upload rows in the uploads table by storage key, where a size of -1 marks a claim and a
 * size of zero or more marks a completed file. claim_upload inserts the claim, then finish_upload
 * sets its size or release_upload deletes it, and upload reads only completed rows.
 */
#include "store/upload_store.hpp"

#include "common.hpp"

namespace orvantide::server {

UploadStore::UploadStore(Db& db) : db_(db) {}

bool UploadStore::claim_upload(const std::string& key, const std::string& user_id,
                               const std::string& filename, const std::string& content_type) {
  // ON CONFLICT DO NOTHING makes a second claim of a taken key change no row, so run returns 0 and
  // the caller gets false.
  return db_.run(
             "INSERT INTO uploads(key, user_id, filename, content_type, size, created_at_ms) "
             "VALUES(?,?,?,?,-1,?) ON CONFLICT(key) DO NOTHING",
             key, user_id, filename, content_type, now_ms()) == 1;
}

bool UploadStore::finish_upload(const std::string& key, int64_t size) {
  // The size < 0 test matches only a pending claim, so a completed or deleted row updates nothing
  // and yields false.
  return db_.run("UPDATE uploads SET size = ? WHERE key = ? AND size < 0", size, key) == 1;
}

void UploadStore::release_upload(const std::string& key) {
  db_.run("DELETE FROM uploads WHERE key = ? AND size < 0", key);
}

void UploadStore::record_upload(const std::string& key, const std::string& user_id,
                                const std::string& filename, const std::string& content_type,
                                int64_t size) {
  db_.run(
      "INSERT INTO uploads(key, user_id, filename, content_type, size, created_at_ms) "
      "VALUES(?,?,?,?,?,?)",
      key, user_id, filename, content_type, size, now_ms());
}

std::optional<UploadInfo> UploadStore::upload(const std::string& key) {
  auto q = db_.query(
      "SELECT user_id, filename, content_type, size FROM uploads WHERE key = ? AND size >= 0", key);
  if (!q.next()) return std::nullopt;
  return UploadInfo{q.text(0), q.text(1), q.text(2), q.integer(3)};
}

int64_t UploadStore::drop_claims() { return db_.run("DELETE FROM uploads WHERE size < 0"); }

}  // namespace orvantide::server
