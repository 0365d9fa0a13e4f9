// Absolute, signed addresses of stored media (audio, covers): the player
// fetches them without a token, so the address itself is the proof.
#pragma once

#include <string>

namespace orvantide::server {

class MediaUrls {
 public:
  MediaUrls(std::string public_base, std::string secret);
  std::string url(const std::string& item_id, const std::string& name) const;
  bool verify(const std::string& item_id, const std::string& name, const std::string& sig) const;
  const std::string& base() const { return base_; }
  void set_base(std::string base) { base_ = std::move(base); }

 private:
  std::string sig(const std::string& item_id, const std::string& name) const;
  std::string base_;
  std::string secret_;
};

}  // namespace orvantide::server
