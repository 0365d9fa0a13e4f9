// Hashing, tokens, signatures and identifiers, all on libsodium.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvantide::server {

// Must run once before any other call here.
void crypto_init();

std::string random_bytes(size_t n);
std::string base64url(std::string_view bytes);
std::optional<std::string> base64url_decode(std::string_view text);
std::string hex(std::string_view bytes);

// Random identifier of 24 lower-case hex digits.
std::string new_id();
// Random session token (32 bytes, base64url) and the digest it is stored as.
std::string new_token();
std::string token_digest(std::string_view token);

// argon2id in libsodium's self-describing string form.
std::string hash_password(std::string_view password);
bool verify_password(std::string_view stored_hash, std::string_view password);
// Tests only: the cheapest argon2id settings, so suites can create many accounts.
void set_fast_password_hashing(bool fast);

// HMAC-SHA-256 of message under key; hex, and a constant-time comparison.
std::string hmac_hex(std::string_view key, std::string_view message);
bool equal_constant_time(std::string_view a, std::string_view b);

std::string sha256_hex(std::span<const uint8_t> bytes);

}  // namespace orvantide::server
