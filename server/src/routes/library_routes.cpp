/*
 * Registers the audio library routes and the start of a conversion, all for signed-in callers.
 * Reads and edits go to LibraryStore once their ids and bodies are checked. A conversion address
 * either points at this service's own /storage/, where it is resolved to the caller's upload, or
 * must be an outside host. The caller's active-conversion limit and free disk space are then
 * checked before a record is created and its id queued.
 */
#include <regex>

#include "common.hpp"
#include "files.hpp"
#include "jobs.hpp"
#include "orvantide/address_policy.hpp"
#include "routes/routes.hpp"
#include "service.hpp"

namespace orvantide::server {

namespace {

// The tags of an item change: a list of {label, color}.
json parse_tags(const json& list) {
  // Returns a fresh array holding only label and color, so any other keys in a tag are dropped. An
  // empty list passes as an empty array.
  if (!list.is_array()) throw bad_request("tags must be a list.");
  if (list.size() > 100) throw bad_request("An item can have at most 100 tags.");
  json tags = json::array();
  static const std::regex color(R"(^#[0-9A-Fa-f]{6}$)");
  for (auto& t : list) {
    if (!t.is_object()) throw bad_request("Each tag must be an object.");
    auto label = string_field(t, "label", true, 80);
    auto col = string_field(t, "color", true, 7);
    if (label->empty()) throw bad_request("A tag label must not be empty.");
    // The length limit of 7 and this anchored pattern together admit exactly # followed by six hex
    // digits.
    if (!std::regex_match(*col, color)) throw bad_request("A tag color must look like #FF6900.");
    tags.push_back({{"label", *label}, {"color", *col}});
  }
  return tags;
}

void update_item(LibraryStore& library, Call& c) {
  std::string item = c.id_param(1, "Audio item");
  json b = c.body();
  std::optional<json> tags;
  // A tags key that is present but null still reaches parse_tags and is refused as not a list. A
  // null title counts as absent.
  if (b.contains("tags")) tags = parse_tags(b["tags"]);
  std::optional<std::string> title;
  if (auto t = string_field(b, "title", false, 300)) {
    title = trim(*t);
    if (title->empty()) throw bad_request("The title must not be empty.");
  }
  // At least one of the two must be sent, and either may be sent alone.
  if (!tags && !title) throw bad_request("Nothing to update: send tags or title.");
  send_json(c.res, json{{"data", library.update_item(c.user.id, item, tags, title)}});
}

// Where a conversion reads its document from.
struct Source {
  std::optional<std::string> upload_key;  // a file of this service's own storage
  std::string name_hint;
  std::optional<std::string> title;
  int64_t upload_bytes = 0;  // copied next to the conversion's work
};

// The storage key path of an address of this service's own /storage/, or nothing.
std::optional<std::string> own_storage_path(const convert::WebAddress& p,
                                            const std::string& public_url) {
  auto own = convert::parse_web_address(public_url);
  if (!own || !convert::names_same_service(p, *own) || !p.path.starts_with("/storage/"))
    return std::nullopt;
  return p.path.substr(9);
}

// An address of this service's own storage is read from disk, and only when
// the file belongs to the caller.
Source own_upload(UploadStore& uploads, const std::string& path, const std::string& user_id) {
  auto key = decode_percent(path);
  if (!key || !is_valid_storage_key(*key)) throw not_found("File not found.");
  auto up = uploads.upload(*key);
  // A key owned by someone else gets the same 404 as a missing one.
  if (!up || up->user_id != user_id) throw not_found("File not found.");
  auto dot = up->filename.rfind('.');
  // The title is the filename without its last extension, so report.v2.pdf gives report.v2. A name
  // with no dot, or whose only dot leads, such as .pdf, is kept whole.
  return {*key, up->filename,
          dot == std::string::npos || dot == 0 ? up->filename : up->filename.substr(0, dot),
          up->size};
}

void convert(Service& svc, Call& c) {
  Store& store = svc.store();
  const ServiceConfig& config = svc.config();
  json b = c.body();
  std::string url = trim(*string_field(b, "url", true, 4096));
  // string_field allows 4096 characters, so a longer address is refused here, after trimming, with
  // this message.
  if (url.size() > 2048) throw bad_request("The address is too long.");
  // Before parsing: the parser refuses spaces, and this answer names them.
  for (char ch : url)
    if (static_cast<unsigned char>(ch) <= 0x20 || ch == 0x7f)
      throw bad_request("The address contains spaces or control characters.");
  auto p = convert::parse_web_address(url);
  if (!p || (p->scheme != "http" && p->scheme != "https"))
    throw bad_request("Only web addresses starting with http:// or https:// can be converted.");
  Source src;
  // An own-storage address skips the private-host check and is read from disk; upload_bytes stays
  // 0 for any other address.
  if (auto path = own_storage_path(*p, svc.public_url()))
    src = own_upload(store.uploads(), *path, c.user.id);
  else if (!config.allow_private_fetch && convert::is_private_host(p->host))
    throw bad_request("Addresses on this computer or a private network cannot be converted.");
  // The count covers the caller's conversions still in progress. Reaching the limit answers 429
  // before anything is created.
  if (store.conversions().active_conversions(c.user.id) >= config.max_active_conversions)
    throw ApiError(429, "too_many_requests",
                   "Too many conversions are in progress. Please wait for some to finish.");
  // On a full disk the request is refused at once (507), not queued for a job that cannot write.
  if (!svc.jobs().has_room_for(static_cast<std::uintmax_t>(src.upload_bytes)))
    throw StorageFull("no room on the data disk for a conversion");
  json conv = store.conversions().create_conversion(c.user.id, url, src.upload_key, src.name_hint,
                                                    src.title);
  // The record is created first so that the job is queued by its stored id.
  svc.jobs().enqueue(conv["id"]);
  send_json(c.res, json{{"audioConversion", conv}});
}

}  // namespace

void register_library_routes(Router& r, Service& svc) {
  using enum Access;
  LibraryStore& library = r.store().library();

  // /audio/? matches both /audio and /audio/.
  r.get("/audio/?", kSignedIn,
        [&library](Call& c) { send_json(c.res, library.library_json(c.user.id)); });
  // This is registered before the /audio/([^/]+) route, so this literal path is served here rather
  // than read as an item id.
  r.get("/audio/getProcessingQueue", kSignedIn, [&library](Call& c) {
    send_json(c.res, json{{"processingQueue", library.processing_queue(c.user.id)}});
  });
  r.get("/audio/([^/]+)/chapter/([^/]+)", kSignedIn, [&library](Call& c) {
    std::string item = c.id_param(1, "Audio item");
    std::string chapter = c.id_param(2, "Chapter");
    send_json(c.res, json{{"chapter_detail", library.chapter_detail(c.user.id, item, chapter)}});
  });
  r.get("/audio/([^/]+)", kSignedIn, [&library](Call& c) {
    std::string item = c.id_param(1, "Audio item");
    send_json(c.res, json{{"data", library.item_json(c.user.id, item)}});
  });
  r.patch("/audio/([^/]+)", kSignedIn, [&library](Call& c) { update_item(library, c); });
  r.post("/audio/deleteAudioItem", kSignedIn, [&library](Call& c) {
    json b = c.body();
    std::string item = *string_field(b, "audioConversionId", true, 64);
    // An id in the wrong form answers 404, just like an unknown item.
    if (!is_valid_id(item)) throw not_found("Audio item not found.");
    send_json(c.res, json{{"data", library.delete_item(c.user.id, item)}});
  });

  auto start_conversion = [&svc](Call& c) { convert(svc, c); };
  r.post("/audio/convert-url", kSignedIn, start_conversion);
  r.post("/pdf/convert-audio", kSignedIn, start_conversion);
}

}  // namespace orvantide::server
