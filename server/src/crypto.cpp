/*
 * Wraps libsodium for random bytes, base64url and hex encoding, identifiers, session tokens and
 * their stored digests, argon2id passwords, a keyed MAC and SHA-256. crypto_init must succeed
 * before any other call. Hashing and verifying passwords share one two-slot semaphore, so at most
 * two argon2id runs happen at once. A process-wide atomic flag lowers the hashing cost for test
 * suites.
 */
#include "crypto.hpp"

#include <sodium.h>

#include <atomic>
#include <semaphore>
#include <stdexcept>

namespace orvantide::server {

namespace {
// A function-local static is built once on first use, and C++ makes that initialisation
// thread-safe.
std::counting_semaphore<2>* hashing_slots() {
  // argon2id takes 64 MiB and a core per call; more at once only thrashes.
  static std::counting_semaphore<2> slots(2);
  return &slots;
}
}  // namespace

void crypto_init() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed to initialise");
}

std::string random_bytes(size_t n) {
  std::string out(n, '\0');
  randombytes_buf(out.data(), n);
  return out;
}

std::string base64url(std::string_view bytes) {
  const int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  // The encoded length counts a terminating NUL. The string is cut at that NUL afterwards, so 32
  // bytes become 43 characters.
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), variant);
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
  // Decoded output is never longer than its input, so text.size() is room enough. Padding,
  // whitespace (no ignore set) and standard-alphabet characters make decoding fail.
  std::string out(text.size(), '\0');
  size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

std::string hex(std::string_view bytes) {
  // bin2hex writes a trailing NUL, so one extra byte is allocated and then popped. Each byte gives
  // two lower-case digits.
  std::string out(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                 bytes.size());
  out.pop_back();
  return out;
}

// 12 random bytes give the 24 hex digits that is_valid_id accepts.
std::string new_id() { return hex(random_bytes(12)); }

std::string new_token() { return base64url(random_bytes(32)); }

// Computes an unkeyed BLAKE2b hash of crypto_generichash_BYTES bytes, as hex. Sessions store this
// digest rather than the token itself.
std::string token_digest(std::string_view token) {
  unsigned char out[crypto_generichash_BYTES];
  crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(token.data()),
                     token.size(), nullptr, 0);
  return hex(std::string_view(reinterpret_cast<char*>(out), sizeof out));
}

namespace {
std::atomic<bool> fast_hashing{false};
}

void set_fast_password_hashing(bool fast) { fast_hashing = fast; }

std::string hash_password(std::string_view password) {
  char out[crypto_pwhash_STRBYTES];
  // The flag is read once, so one call uses one cost setting even if another thread flips the flag
  // meanwhile.
  bool fast = fast_hashing.load();
  hashing_slots()->acquire();
  int rc =
      crypto_pwhash_str(out, password.data(), password.size(),
                        fast ? crypto_pwhash_OPSLIMIT_MIN : crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        fast ? crypto_pwhash_MEMLIMIT_MIN : crypto_pwhash_MEMLIMIT_INTERACTIVE);
  // The slot is released before the failure check, so a failed hash does not hold a slot.
  hashing_slots()->release();
  if (rc != 0) throw std::runtime_error("password hashing ran out of memory");
  return out;
}

bool verify_password(std::string_view stored_hash, std::string_view password) {
  // The copy supplies the NUL-terminated string that crypto_pwhash_str_verify reads.
  std::string h(stored_hash);
  hashing_slots()->acquire();
  int rc = crypto_pwhash_str_verify(h.c_str(), password.data(), password.size());
  hashing_slots()->release();
  return rc == 0;
}

std::string hmac_hex(std::string_view key, std::string_view message) {
  // The key is first BLAKE2b-hashed to the HMAC key size. The result is therefore not HMAC-SHA-256
  // under the raw key, and anything that checks these MACs must fold its key the same way.
  unsigned char k[crypto_auth_hmacsha256_KEYBYTES] = {};
  // Keys of any length are folded to the primitive's key size.
  crypto_generichash(k, sizeof k, reinterpret_cast<const unsigned char*>(key.data()), key.size(),
                     nullptr, 0);
  unsigned char mac[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256(mac, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), k);
  return hex(std::string_view(reinterpret_cast<char*>(mac), sizeof mac));
}

bool equal_constant_time(std::string_view a, std::string_view b) {
  // An early return on unequal lengths reveals only the length. Equal-length inputs are compared
  // without data-dependent timing.
  if (a.size() != b.size()) return false;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string sha256_hex(std::span<const uint8_t> bytes) {
  unsigned char out[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(out, bytes.data(), bytes.size());
  return hex(std::string_view(reinterpret_cast<char*>(out), sizeof out));
}

}  // namespace orvantide::server
