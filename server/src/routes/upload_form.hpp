// Signed upload forms: the fields /pdf/get-upload-url hands out (key,
// expires, max_bytes and an HMAC signature over them) and the check a post
// to /storage/upload must pass before its file is stored.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "store/store_common.hpp"

namespace orvantide::server {

// The fields a form carries besides its file; a post with any other is refused.
extern const std::set<std::string> kUploadFormFields;

// The form for a key, good for ttl_s seconds from now_s.
ojson make_upload_form(const std::string& secret, const std::string& key, int64_t now_s, int ttl_s,
                       uint64_t max_bytes);

struct FormCheck {
  std::string refusal;  // empty when the form holds; else why it is refused (403)
  uint64_t limit = 0;   // the most bytes its file may have
};

// Checks a posted form's fields: all there, the signature, the expiry, the
// size (capped at max_upload_bytes), the key.
FormCheck check_upload_form(const std::map<std::string, std::string>& fields,
                            const std::string& secret, uint64_t max_upload_bytes, int64_t now_s);

}  // namespace orvantide::server
