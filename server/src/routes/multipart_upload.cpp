/*
 * receive drives the form reader, which calls on_part for each part and on_data for each chunk;
 * either returning false stops the read. Fields are buffered until the file part arrives. That
 * part checks the form, claims its key and opens a part file, and its chunks are then counted
 * against the form's limit and written. After the read, a clean post commits the file and finishes
 * the upload, while any refusal recorded by fail undoes the claim and the file.
 */
#include "routes/multipart_upload.hpp"

#include <iostream>
#include <system_error>

#include "common.hpp"
#include "routes/upload_form.hpp"

namespace fs = std::filesystem;

namespace orvantide::server {

MultipartUpload::MultipartUpload(Store& store, const std::string& secret, uint64_t max_upload_bytes)
    : store_(store), secret_(secret), max_upload_bytes_(max_upload_bytes) {}

UploadOutcome MultipartUpload::receive(const httplib::ContentReader& reader) {
  bool ok = reader([this](const httplib::MultipartFormData& part) { return on_part(part); },
                   [this](const char* data, size_t len) { return on_data(data, len); });
  // Each check runs only while no refusal is recorded, so the first reason given is the one
  // returned.
  if (ok && !outcome_.status && !seen_file_)
    fail(400, "bad_request", "The upload form has no file.");
  if (!ok && !outcome_.status) fail(400, "bad_request", "The upload could not be read.");
  if (!outcome_.status) store_file();
  if (outcome_.status)
    undo();
  else
    outcome_.key = key_;
  return outcome_;
}

bool MultipartUpload::on_part(const httplib::MultipartFormData& part) {
  if (seen_file_) return fail(400, "bad_request", "The file must be the last part of the form.");
  if (part.name == "file") return start_file(part);
  if (!kUploadFormFields.count(part.name))
    return fail(403, "forbidden", "The upload form has an unexpected field.");
  current_ = part.name;
  in_file_ = false;
  // A repeated field name starts over and replaces its earlier value.
  fields_[current_].clear();
  return true;
}

bool MultipartUpload::start_file(const httplib::MultipartFormData& part) {
  seen_file_ = true;
  in_file_ = true;
  FormCheck form = check_upload_form(fields_, secret_, max_upload_bytes_, now_ms() / 1000);
  if (!form.refusal.empty()) return fail(403, "forbidden", form.refusal);
  limit_ = form.limit;
  const std::string& form_key = fields_["key"];
  std::string file_type =
      part.content_type.empty() ? content_type_for_name(form_key) : part.content_type;
  try {
    // Claimed before a byte is stored: of several posts of one form only
    // one gets past here, and the others never touch its file.
    if (!store_.uploads().claim_upload(form_key, storage_key_user(form_key),
                                       form_key.substr(form_key.rfind('/') + 1), file_type))
      return fail(403, "forbidden", "This upload form has already been used.");
    key_ = form_key;
    fs::path dest = store_.storage_path(key_);
    fs::create_directories(dest.parent_path());
    file_.emplace(dest, ".part-");
  } catch (const std::exception& e) {
    return fail_on(e);
  }
  return true;
}

bool MultipartUpload::on_data(const char* data, size_t len) {
  if (!in_file_) {
    std::string& v = fields_[current_];
    // Each field value is capped at 1024 bytes, counted over all its chunks.
    if (v.size() + len > 1024) return fail(400, "bad_request", "A form field is too long.");
    v.append(data, len);
    return true;
  }
  // The count is taken before writing, so a chunk that would cross the limit is refused and not
  // written.
  written_ += len;
  if (written_ > limit_)
    return fail(413, "payload_too_large", "The file is larger than this upload form allows.");
  try {
    file_->write(std::string_view(data, len));
  } catch (const std::exception& e) {
    return fail_on(e);
  }
  return true;
}

void MultipartUpload::store_file() {
  try {
    file_->commit();
    in_place_ = true;
    // If the record cannot be finished, in_place_ is already set, so undo removes the moved file.
    if (!store_.uploads().finish_upload(key_, static_cast<int64_t>(written_)))
      fail(403, "forbidden", "The upload form is no longer valid.");
  } catch (const std::exception& e) {
    fail_on(e);
  }
}

// Only the claim's holder has a key, so the file is its own.
void MultipartUpload::undo() {
  file_.reset();
  if (key_.empty()) return;
  std::error_code ec;
  // A file is removed here only once committed; before commit nothing sits at the storage path.
  if (in_place_) fs::remove(store_.storage_path(key_), ec);
  try {
    store_.uploads().release_upload(key_);
  } catch (const std::exception& e) {
    std::cerr << "upload " << key_ << " stays claimed until the next start: " << e.what() << "\n";
  }
}

bool MultipartUpload::fail(int status, const char* type, const std::string& reason) {
  outcome_.status = status;
  outcome_.type = type;
  outcome_.reason = reason;
  // Always returns false, so callers can hand it straight back to the reader to stop it.
  return false;
}

bool MultipartUpload::fail_on(const std::exception& e) {
  std::cerr << "POST /storage/upload failed: " << e.what() << "\n";
  if (is_storage_full(e)) return fail(507, "insufficient_storage", kStorageFullReason);
  return fail(500, "server_error", "The file could not be stored.");
}

}  // namespace orvantide::server
