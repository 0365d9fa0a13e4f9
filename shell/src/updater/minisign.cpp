/*
 * Reads minisign public-key and signature files and checks a release archive with libsodium.
 * verify_release base64-decodes each configured value into file text, decode_public_key and
 * decode_signature turn that text into fixed-size records, verify checks the data signature and
 * then the trusted comment's global signature, and the comment must finally name the offered
 * version.
 */
#include "updater/minisign.hpp"

#include <glib.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "updater/signed_version.hpp"

namespace orvantide::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// Lines without their "\n" (or "\r\n"); a final newline ends the last line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // Splits at each '\n' and strips a '\r' before it, and the loop below drops trailing empty
  // lines: "a\r\nb\n\n" gives {"a", "b"} and empty text gives none; empty lines in the middle stay
  // and count.
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::string hex_id(const std::array<std::uint8_t, 8>& id) {
  // minisign shows the id as a little-endian 64-bit number.
  std::string out;
  char buf[3];
  // Walks the bytes from last to first, so id bytes 01 02 ... 08 print as "0807060504030201".
  for (std::size_t i = id.size(); i-- > 0;) {
    std::snprintf(buf, sizeof buf, "%02X", id[i]);
    out += buf;
  }
  return out;
}

bool sodium_ready() {
  // Runs sodium_init once, even across threads, and caches the outcome, so a failed start stays
  // failed.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
  if (!sodium_ready()) return Error{"the crypto library could not start"};
  // Four characters decode to at most three bytes; the extra three are slack, and resize trims to
  // the decoded length.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // libsodium stops at the first character it cannot use; the end check turns leftover input into
  // an error at that offset.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    std::size_t at = end != nullptr ? static_cast<std::size_t>(end - text.data()) : 0;
    return Error{"invalid base64 at offset " + std::to_string(at)};
  }
  out.resize(len);
  return out;
}

Result<PublicKey> decode_public_key(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted))
    return Error{"a public key must be an untrusted comment line and a key line"};
  auto raw = decode_base64(lines[1]);
  if (!raw) return Error{"public key: " + raw.error().message};
  // 42 bytes: two algorithm bytes, the 8-byte key id at offset 2, the 32-byte key at offset 10.
  if (raw->size() != 42) return Error{"public key: the key line has the wrong length"};
  if (raw->substr(0, 2) != "Ed") return Error{"public key: unsupported algorithm"};
  PublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

Result<Signature> decode_signature(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return Error{
        "a signature must be an untrusted comment, a signature line, a trusted comment and a "
        "global signature line"};
  auto raw = decode_base64(lines[1]);
  if (!raw) return Error{"signature: " + raw.error().message};
  // 74 bytes: two algorithm bytes, the 8-byte key id at offset 2, the 64-byte signature at offset
  // 10; "ED" means prehashed, "Ed" plain.
  if (raw->size() != 74) return Error{"signature: the signature line has the wrong length"};
  Signature sig;
  std::string_view algorithm = std::string_view(*raw).substr(0, 2);
  if (algorithm == "ED") {
    sig.prehashed = true;
  } else if (algorithm != "Ed") {
    return Error{"signature: unsupported algorithm"};
  }
  std::copy_n(raw->begin() + 2, 8, sig.key_id.begin());
  std::copy_n(raw->begin() + 10, 64, sig.signature.begin());
  // Kept byte for byte after the prefix, since the global signature covers exactly these bytes.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = decode_base64(lines[3]);
  if (!global) return Error{"global signature: " + global.error().message};
  if (global->size() != 64) return Error{"global signature: wrong length"};
  std::copy_n(global->begin(), 64, sig.global_signature.begin());
  return sig;
}

Result<void> verify(const PublicKey& key, const Signature& sig,
                    std::span<const std::uint8_t> data) {
  if (!sodium_ready()) return Error{"the crypto library could not start"};
  // Mismatched key ids fail before any cryptography, with both ids shown in minisign's hex form.
  if (sig.key_id != key.key_id)
    return Error{"the signature was made with key " + hex_id(sig.key_id) +
                 ", not with the public key " + hex_id(key.key_id)};
  int bad = 0;
  if (sig.prehashed) {
    // Prehashed signatures cover the 64-byte unkeyed BLAKE2b digest of the data, not the data
    // itself.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    bad = crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(),
                                      key.key.data());
  } else {
    bad =
        crypto_sign_verify_detached(sig.signature.data(), data.data(), data.size(), key.key.data());
  }
  if (bad != 0) return Error{"the signature does not match the data"};
  // The global signature covers the signature bytes followed by the trusted comment, so a comment
  // cannot be moved onto another signature.
  std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0)
    return Error{"the trusted comment does not match its signature"};
  return {};
}

Result<void> verify_release(std::string_view pubkey_base64, std::string_view signature_base64,
                            std::span<const std::uint8_t> archive, const SemVer& version) {
  // Each input is base64 of a file's text, so it is decoded here and its binary lines are decoded
  // again inside the decoders.
  auto key_text = decode_base64(pubkey_base64);
  if (!key_text) return Error{"Signature decoding error: " + key_text.error().message};
  auto key = decode_public_key(*key_text);
  if (!key) return Error{"Signature decoding error: " + key.error().message};

  auto sig_text = decode_base64(signature_base64);
  if (!sig_text) return Error{"Signature decoding error: " + sig_text.error().message};
  if (!g_utf8_validate(sig_text->data(), static_cast<gssize>(sig_text->size()), nullptr))
    return Error{
        "The signature could not be decoded: it must be valid base64 and the content of the "
        "signature file made when the release was signed."};
  auto sig = decode_signature(*sig_text);
  if (!sig) return Error{"Signature decoding error: " + sig.error().message};

  auto verified = verify(*key, *sig, archive);
  if (!verified) return Error{"Verify signature error: " + verified.error().message};
  // A validly signed older release must not pass for the newer one the
  // manifest offers.
  std::optional<SemVer> signed_as = signed_version(sig->trusted_comment);
  if (!signed_as)
    return Error{"Verify signature error: the trusted comment names no release version"};
  // Compared by to_string text; a comment naming no version, or several, was already refused
  // above.
  if (signed_as->to_string() != version.to_string())
    return Error{"Verify signature error: the archive is signed as release " +
                 signed_as->to_string() + ", not " + version.to_string()};
  return {};
}

}  // namespace orvantide::updater
