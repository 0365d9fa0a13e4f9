// A post to /storage/upload as it streams in: the form's fields first, then
// its file. The form is checked and its key claimed in the store before a
// byte of the file is written, so of several posts of one form only one gets
// that far; the file goes to a part name and is moved into place whole. A
// post that fails releases its claim, so the form can be posted again.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "files.hpp"
#include "store/store.hpp"

namespace orvantide::server {

struct UploadOutcome {
  int status = 0;  // 0: stored; else the refusal's status, type and reason
  std::string type, reason;
  std::string key;  // of the stored file
};

class MultipartUpload {
 public:
  MultipartUpload(Store& store, const std::string& secret, uint64_t max_upload_bytes);

  // Reads the whole post (or up to its first fault).
  UploadOutcome receive(const httplib::ContentReader& reader);

 private:
  bool on_part(const httplib::MultipartFormData& part);
  bool on_data(const char* data, size_t len);
  bool start_file(const httplib::MultipartFormData& part);
  void store_file();
  void undo();
  bool fail(int status, const char* type, const std::string& reason);
  bool fail_on(const std::exception& e);

  Store& store_;
  const std::string& secret_;
  uint64_t max_upload_bytes_;
  std::map<std::string, std::string> fields_;
  std::string current_;  // the field being read
  bool in_file_ = false, seen_file_ = false, in_place_ = false;
  UploadOutcome outcome_;
  std::string key_;  // set once this post holds the form's claim
  std::optional<TempFile> file_;
  uint64_t written_ = 0, limit_ = 0;
};

}  // namespace orvantide::server
