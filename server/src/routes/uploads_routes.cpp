/*
 * Hands out signed upload forms, receives the multipart posts made with them, and serves stored
 * files back to their owners. The form route and the read route go through the router's sign-in
 * check. The post is registered directly on the server with a content reader, so it carries no
 * token. It is handed to MultipartUpload together with the secret and the upload cap.
 */
#include "common.hpp"
#include "crypto.hpp"
#include "files.hpp"
#include "http/http_server.hpp"
#include "routes/byte_ranges.hpp"
#include "routes/multipart_upload.hpp"
#include "routes/routes.hpp"
#include "routes/upload_form.hpp"
#include "service.hpp"

namespace orvantide::server {

namespace {

void hand_out_form(Service& svc, Call& c) {
  json b = c.body();
  std::string filename = *string_field(b, "filename", true, 1024);
  if (trim(filename).empty()) throw bad_request("The field filename must not be empty.");
  // The key puts the user's id second and a fresh id third, so two forms for the same file name
  // get distinct keys under that user's folder.
  std::string key = "uploads/" + c.user.id + "/" + new_id() + "/" + safe_file_name(filename);
  // Only a form the upload will accept is handed out.
  if (!is_valid_storage_key(key)) throw bad_request("This file name cannot be used.");
  const ServiceConfig& config = svc.config();
  ojson out;
  out["signed_upload_url"] = svc.public_url() + "/storage/upload";
  out["fields"] = make_upload_form(config.secret, key, now_ms() / 1000, config.upload_form_ttl_s,
                                   config.max_upload_bytes);
  send_json(c.res, out.dump());
}

void receive_upload(Service& svc, const httplib::Request& req, httplib::Response& res,
                    const httplib::ContentReader& reader) {
  // Refusals leave the rest of the body unread, so the connection closes.
  auto refuse = [&res](int status, const std::string& type, const std::string& reason) {
    send_error(res, status, type, reason);
    res.set_header("Connection", "close");
  };
  if (!req.is_multipart_form_data()) {
    refuse(400, "bad_request", "The upload must be a multipart form.");
    return;
  }
  MultipartUpload upload(svc.store(), svc.config().secret, svc.config().max_upload_bytes);
  UploadOutcome out = upload.receive(reader);
  // A nonzero status is a refusal; zero means the file was stored under out.key.
  if (out.status) {
    refuse(out.status, out.type, out.reason);
    return;
  }
  std::string location = svc.public_url() + "/storage/" + encode_path(out.key);
  res.set_header("Location", location);
  send_json(res, json{{"location", location}, {"key", out.key}}, 201);
}

// Only the owner of an upload may read it back.
void serve_upload(Store& store, Call& c) {
  std::string key = c.req.matches[1];
  if (!is_valid_storage_key(key)) throw not_found("File not found.");
  auto up = store.uploads().upload(key);
  // A missing, unfinished or foreign upload all give the same 404, so a caller cannot tell someone
  // else's file from one that does not exist.
  if (!up || up->user_id != c.user.id) throw not_found("File not found.");
  serve_file(c.req, c.res, store.storage_path(key), up->content_type);
}

}  // namespace

void register_upload_routes(Router& r, Service& svc) {
  Store& store = r.store();
  r.post("/pdf/get-upload-url", Access::kSignedIn, [&svc](Call& c) { hand_out_form(svc, c); });
  r.server().Post("/storage/upload", [&svc](const httplib::Request& req, httplib::Response& res,
                                            const httplib::ContentReader& reader) {
    receive_upload(svc, req, res, reader);
  });
  r.get("/storage/(.+)", Access::kSignedIn, [&store](Call& c) { serve_upload(store, c); });
}

}  // namespace orvantide::server
