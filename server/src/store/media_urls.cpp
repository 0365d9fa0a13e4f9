/*
 * Builds media URLs of the form base/media/item/signature/name. The signature is the first 32 hex
 * characters of an HMAC over the item id and file name, and verify recomputes it and compares in
 * constant time.
 */
#include "store/media_urls.hpp"

#include "crypto.hpp"

namespace orvantide::server {

MediaUrls::MediaUrls(std::string public_base, std::string secret)
    : base_(std::move(public_base)), secret_(std::move(secret)) {}

std::string MediaUrls::sig(const std::string& item_id, const std::string& name) const {
  return hmac_hex(secret_, "media\n" + item_id + "\n" + name).substr(0, 32);
}

std::string MediaUrls::url(const std::string& item_id, const std::string& name) const {
  return base_ + "/media/" + item_id + "/" + sig(item_id, name) + "/" + name;
}

bool MediaUrls::verify(const std::string& item_id, const std::string& name,
                       const std::string& s) const {
  return equal_constant_time(sig(item_id, name), s);
}

}  // namespace orvantide::server
