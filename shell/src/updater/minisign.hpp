// minisign public keys and signatures (Ed25519 over the file, or over its
// BLAKE2b-512 digest for the prehashed algorithm), and the updater's check
// of a release archive against the configured key.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <orvantide/result.hpp>

#include "semver.hpp"

namespace orvantide::updater {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// Strict standard base64 (padding required, no white space).
Result<std::string> decode_base64(std::string_view text);

// The text of a minisign public-key file / signature file.
Result<PublicKey> decode_public_key(std::string_view text);
Result<Signature> decode_signature(std::string_view text);

// The data and the trusted comment must both verify under the key.
Result<void> verify(const PublicKey& key, const Signature& signature,
                    std::span<const std::uint8_t> data);

// The release check: `pubkey_base64` and `signature_base64` are base64 of
// the files' text, and the verified trusted comment must name `version`,
// the release the manifest offers. Errors carry the messages the update
// status reports.
Result<void> verify_release(std::string_view pubkey_base64, std::string_view signature_base64,
                            std::span<const std::uint8_t> archive, const SemVer& version);

}  // namespace orvantide::updater
