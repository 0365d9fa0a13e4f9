// Uploads: files posted through upload forms, by storage key. A posted form
// first claims its key (a row with size -1, which readers never see), so one
// form is used once; the row is completed once the file is in place, or
// released when the post fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db.hpp"

namespace orvantide::server {

struct UploadInfo {
  std::string user_id, filename, content_type;
  int64_t size = 0;
};

class UploadStore {
 public:
  explicit UploadStore(Db& db);

  bool claim_upload(const std::string& key, const std::string& user_id, const std::string& filename,
                    const std::string& content_type);
  // False when the claim is gone (the account was deleted meanwhile).
  bool finish_upload(const std::string& key, int64_t size);
  void release_upload(const std::string& key);
  // A file already in place (the demo's documents).
  void record_upload(const std::string& key, const std::string& user_id,
                     const std::string& filename, const std::string& content_type, int64_t size);
  // A completed upload; claims are not visible.
  std::optional<UploadInfo> upload(const std::string& key);
  // Drops every claim that was never completed; returns how many.
  int64_t drop_claims();

 private:
  Db& db_;
};

}  // namespace orvantide::server
