/*
 * Builds and checks signed upload forms. make_upload_form sets an expiry and a byte limit for a
 * storage key, then signs the three values with an HMAC under the service secret.
 * check_upload_form recomputes that signature over the posted values before it parses or trusts
 * any of them. The signed text puts an "upload" prefix before the values and joins them all with
 * newlines.
 */
#include "routes/upload_form.hpp"

#include <algorithm>
#include <optional>

#include "crypto.hpp"
#include "files.hpp"

namespace orvantide::server {

namespace {

std::string signature(const std::string& secret, const std::string& key, const std::string& expires,
                      const std::string& max_bytes) {
  return hmac_hex(secret, "upload\n" + key + "\n" + expires + "\n" + max_bytes);
}

// Form numbers are plain decimal digits: strtoull would read "-1" as the
// largest value there is.
std::optional<uint64_t> form_number(const std::string& s) {
  // Eighteen digits at most keep stoull in range: the largest allowed value, 999999999999999999,
  // is below 2^64, so the call cannot overflow.
  if (s.empty() || s.size() > 18 ||
      !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::stoull(s);
}

}  // namespace

const std::set<std::string> kUploadFormFields = {"key", "expires", "max_bytes", "signature"};

ojson make_upload_form(const std::string& secret, const std::string& key, int64_t now_s, int ttl_s,
                       uint64_t max_bytes) {
  std::string expires = std::to_string(now_s + ttl_s);
  std::string max = std::to_string(max_bytes);
  ojson fields;
  fields["key"] = key;
  fields["expires"] = expires;
  fields["max_bytes"] = max;
  fields["signature"] = signature(secret, key, expires, max);
  return fields;
}

FormCheck check_upload_form(const std::map<std::string, std::string>& fields,
                            const std::string& secret, uint64_t max_upload_bytes, int64_t now_s) {
  for (auto& f : kUploadFormFields)
    if (!fields.count(f)) return {"The upload form is incomplete."};
  const std::string& key = fields.at("key");
  if (!equal_constant_time(signature(secret, key, fields.at("expires"), fields.at("max_bytes")),
                           fields.at("signature")))
    return {"The upload form's signature does not match."};
  auto expires = form_number(fields.at("expires"));
  // The current second still counts: with now_s at 4600, an expires of 4600 passes and one of 4599
  // is refused.
  if (!expires || *expires < static_cast<uint64_t>(now_s)) return {"The upload form has expired."};
  auto max_bytes = form_number(fields.at("max_bytes"));
  if (!max_bytes) return {"The upload form is not valid."};
  if (!is_valid_storage_key(key)) return {"The upload key is not valid."};
  // A form signed for 200 MiB under a 100 MiB cap allows 100 MiB; the smaller of the two always
  // wins.
  return {"", std::min<uint64_t>(*max_bytes, max_upload_bytes)};
}

}  // namespace orvantide::server
