#include <regex>

#include "common.hpp"
#include "files.hpp"
#include "routes/byte_ranges.hpp"
#include "routes/routes.hpp"

namespace orvantide::server {

void register_media_routes(Router& r) {
  Store& store = r.store();
  // No token: the audio element cannot send one. The signature in the
  // address, handed only to the item's owner, is the proof.
  r.get("/media/([^/]+)/([^/]+)/([^/]+)", Access::kPublic, [&store](Call& c) {
    std::string item = c.req.matches[1], sig = c.req.matches[2], name = c.req.matches[3];
    static const std::regex names(R"(^(audio\.mp3|cover\.png|ch-[A-Za-z0-9_-]{1,60}\.mp3)$)");
    if (!is_valid_id(item) || !std::regex_match(name, names) ||
        !store.media().verify(item, name, sig))
      throw not_found("File not found.");
    if (!store.library().item_complete(item)) throw not_found("File not found.");
    serve_file(c.req, c.res, store.item_dir(item) / name, content_type_for_name(name));
  });
}

}  // namespace orvantide::server
