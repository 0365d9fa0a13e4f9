// Test fixtures for the updater: release archives built with libarchive and
// minisign-format keys and signatures made with libsodium.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvantide::updater::testing {

// A view into the string's own storage, valid only while the string lives unchanged.
inline std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// sodium_bin2base64 writes a NUL-terminated string, and the encoded length counts that NUL. For 3
// input bytes the buffer is 5 characters, trimmed to 4.
inline std::string base64(std::string_view raw) {
  std::string out(sodium_base64_ENCODED_LEN(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()),
                    raw.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

struct TarEntry {
  std::string path;
  std::string content;
  unsigned type = AE_IFREG;
  unsigned mode = 0644;
};

// A gzip-compressed tar (pax) archive of `entries`, in this order.
inline std::string make_targz(const std::vector<TarEntry>& entries) {
  std::string out;
  struct archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  // Each compressed block is appended to `out`, and returning n reports the whole block as
  // written.
  archive_write_open(
      a, &out, nullptr,
      +[](struct archive*, void* data, const void* block, size_t n) -> la_ssize_t {
        static_cast<std::string*>(data)->append(static_cast<const char*>(block), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const TarEntry& e : entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.mode);
    // Only regular files carry content; every symlink points at the fixed target "elsewhere".
    archive_entry_set_size(entry,
                           e.type == AE_IFREG ? static_cast<la_int64_t>(e.content.size()) : 0);
    if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, "elsewhere");
    archive_write_header(a, entry);
    if (e.type == AE_IFREG) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing flushes the last compressed data through the callback, so `out` is complete only after
  // this.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// Bytes that do not compress, so a cut archive ends inside them.
inline std::string random_bytes(std::size_t n) {
  std::string s(n, '\0');
  randombytes_buf(s.data(), s.size());
  return s;
}

// A minisign key pair with the file formats of the minisign tool.
class Signer {
 public:
  // libsodium must be initialised before any key or random call. The 8-byte key id is random.
  Signer() {
    if (sodium_init() < 0) throw std::runtime_error("sodium_init");
    crypto_sign_keypair(pk_.data(), sk_.data());
    randombytes_buf(id_.data(), id_.size());
  }

  // The key line is base64 of "Ed", then the key id, then the public key, under an untrusted
  // comment line.
  std::string public_key_text() const {
    return "untrusted comment: minisign public key test\n" + base64("Ed" + str(id_) + str(pk_)) +
           "\n";
  }
  // The whole key file, base64 encoded once more; the flow tests pass this as the configured
  // public key.
  std::string public_key_base64() const { return base64(public_key_text()); }

  // The comment the minisign tool writes for the 0.2.0 release archive.
  static constexpr std::string_view kComment =
      "timestamp:1700000000\tfile:Orvantide_0.2.0_x86_64.AppImage.tar.gz\thashed";

  // When prehashed, the 64-byte BLAKE2b digest of the data is signed and the tag is "ED";
  // otherwise the data itself is signed under "Ed". A second, global signature covers the first
  // signature followed by the trusted comment, so any change to the comment breaks verification.
  std::string signature_text(std::string_view data, bool prehashed,
                             std::string_view trusted_comment = kComment) const {
    std::array<std::uint8_t, 64> sig{};
    if (prehashed) {
      std::array<std::uint8_t, 64> digest{};
      crypto_generichash(digest.data(), digest.size(),
                         reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                         0);
      crypto_sign_detached(sig.data(), nullptr, digest.data(), digest.size(), sk_.data());
    } else {
      crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(data.data()),
                           data.size(), sk_.data());
    }
    std::string global_input = str(sig) + std::string(trusted_comment);
    std::array<std::uint8_t, 64> global{};
    crypto_sign_detached(global.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(global_input.data()),
                         global_input.size(), sk_.data());
    return "untrusted comment: signature from test key\n" +
           base64(std::string(prehashed ? "ED" : "Ed") + str(id_) + str(sig)) +
           "\ntrusted comment: " + std::string(trusted_comment) + "\n" + base64(str(global)) + "\n";
  }
  std::string signature_base64(std::string_view data, bool prehashed = true,
                               std::string_view trusted_comment = kComment) const {
    return base64(signature_text(data, prehashed, trusted_comment));
  }

  // Same key id, different key: only the signature check can tell.
  void replace_key_keeping_id() { crypto_sign_keypair(pk_.data(), sk_.data()); }

 private:
  // Copies the array's raw bytes, zeros included, into a string.
  template <std::size_t N>
  static std::string str(const std::array<std::uint8_t, N>& a) {
    return std::string(reinterpret_cast<const char*>(a.data()), N);
  }

  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk_{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk_{};
  // Left unchanged by replace_key_keeping_id.
  std::array<std::uint8_t, 8> id_{};
};

}  // namespace orvantide::updater::testing
