#include <gtest/gtest.h>

#include <string>

#include "updater/minisign.hpp"
#include "updater_fixtures.hpp"

namespace orvantide::updater {
namespace {

using testing::base64;
using testing::bytes;
using testing::Signer;

// Made once with the minisign tool (0.11): `minisign -G -W`, then `minisign
// -S` (prehashed) and `minisign -S -l` (legacy) over kToolData, so the
// formats are checked against an independent signer.
constexpr std::string_view kToolData = "orvantide release archive fixture\n";
constexpr std::string_view kToolPublicKey =
    "untrusted comment: minisign public key 72C73774004FD9D\n"
    "RWSd/QRAd3MsB4oqjYlWqXWt+LQjatn8vYpYMdMW6e7hbNhbKMUudxVt\n";
constexpr std::string_view kToolPrehashed =
    "untrusted comment: signature from minisign secret key\n"
    "RUSd/QRAd3MsB7qkk2rzTkVtaV0+3oZlvsI0+cksHd1GpWJi/"
    "FSOcAj2aj1Vk7qNK457Hkz3Md1O2Xkd1WTFMhOZbSnOQVY42gg=\n"
    "trusted comment: timestamp:1700000000\tfile:data.bin\tprehashed\n"
    "YLvlBZjDOohqoRDm8f/LXGWQWsi61Jb+Wf13PmAO3xVFoLTaQKmkVnrRgz/3gvRGoU+FXhUAqgVPcjlavgb4Ag==\n";
constexpr std::string_view kToolLegacy =
    "untrusted comment: signature from minisign secret key\n"
    "RWSd/"
    "QRAd3MsB9zMc1KWGSd+SQnxQs+zmtosAkLcvVj5yM5uUwTgaCQtCQreMPc2Wsxz8rTlKxYshTvGU1xcso8J3YcNtf/"
    "Ixwo=\n"
    "trusted comment: timestamp:1700000000\tfile:data.bin\n"
    "LG0fsAlB2cXItCRN51iEnZd4cvnmUzTcSs+w608UNK3gw60s5UpdMEVwYSv+G3DlT4AQ60r2b7sPYYUaZyKDAA==\n";

TEST(ReleaseSignature, AcceptsBothAlgorithmsFromTheMinisignTool) {
  std::string data(kToolData);
  for (std::string_view sig : {kToolPrehashed, kToolLegacy}) {
    auto verified = verify_release(base64(kToolPublicKey), base64(sig), bytes(data));
    EXPECT_TRUE(verified) << (verified ? "" : verified.error().message);
    auto decoded = decode_signature(sig);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->prehashed, sig == kToolPrehashed);
  }
  // The tool's key id is what its comment line names.
  auto key = decode_public_key(kToolPublicKey);
  ASSERT_TRUE(key);
  auto tool_sig = decode_signature(kToolLegacy);
  ASSERT_TRUE(tool_sig);
  EXPECT_EQ(key->key_id, tool_sig->key_id);
}

TEST(ReleaseSignature, AcceptsBothAlgorithmsFromOurSigner) {
  Signer signer;
  std::string archive = testing::random_bytes(100000);
  for (bool prehashed : {true, false}) {
    auto verified = verify_release(signer.public_key_base64(),
                                   signer.signature_base64(archive, prehashed), bytes(archive));
    EXPECT_TRUE(verified) << prehashed << ": " << (verified ? "" : verified.error().message);
  }
}

TEST(ReleaseSignature, RefusesWithTheMessageForEachFault) {
  Signer signer;
  Signer stranger;
  Signer same_id = signer;
  same_id.replace_key_keeping_id();
  const std::string archive = "the release archive";
  const std::string good = signer.signature_text(archive, true);

  std::string tampered = archive;
  tampered[0] = 'T';
  std::string other_comment = good;
  other_comment.replace(other_comment.find("timestamp:1700000000"), 20, "timestamp:1700000001");
  std::string swapped_algorithm = signer.signature_text(archive, false);
  {
    // A legacy signature relabelled as prehashed must not pass.
    std::string line2 = swapped_algorithm.substr(swapped_algorithm.find('\n') + 1);
    line2 = line2.substr(0, line2.find('\n'));
    auto raw = decode_base64(line2);
    ASSERT_TRUE(raw);
    raw->replace(0, 2, "ED");
    swapped_algorithm.replace(swapped_algorithm.find(line2), line2.size(), base64(*raw));
  }

  struct Case {
    const char* name;
    std::string pubkey;
    std::string signature;
    std::string data;
    std::string message_start;
  };
  const Case cases[] = {
      {"signature not base64", signer.public_key_base64(), "not*base64", archive,
       "Signature decoding error: "},
      {"signature base64 with a line break", signer.public_key_base64(),
       base64(good).insert(8, "\n"), archive, "Signature decoding error: "},
      {"signature not UTF-8", signer.public_key_base64(), base64("\xff\xfe\xfd"), archive,
       "The signature could not be decoded: it must be valid base64 and the content of the "
       "signature file made when the release was signed."},
      {"signature not a minisign file", signer.public_key_base64(), base64("hello\n"), archive,
       "Signature decoding error: "},
      {"public key not base64", "###", base64(good), archive, "Signature decoding error: "},
      {"key of someone else", stranger.public_key_base64(), base64(good), archive,
       "Verify signature error: the signature was made with key "},
      {"same key id, other key", same_id.public_key_base64(), base64(good), archive,
       "Verify signature error: the signature does not match the data"},
      {"tampered archive", signer.public_key_base64(), base64(good), tampered,
       "Verify signature error: the signature does not match the data"},
      {"altered trusted comment", signer.public_key_base64(), base64(other_comment), archive,
       "Verify signature error: the trusted comment does not match its signature"},
      {"algorithm tag swapped", signer.public_key_base64(), base64(swapped_algorithm), archive,
       "Verify signature error: the signature does not match the data"},
  };
  for (const Case& c : cases) {
    auto verified = verify_release(c.pubkey, c.signature, bytes(c.data));
    ASSERT_FALSE(verified) << c.name;
    EXPECT_TRUE(verified.error().message.starts_with(c.message_start))
        << c.name << ": " << verified.error().message;
  }
}

TEST(ReleaseSignature, ConfiguredKeyDecodes) {
  // The build's key must at least be a minisign public key, or every update
  // would fail at verification.
  auto text = decode_base64(ORVANTIDE_EXPECTED_UPDATER_PUBKEY);
  ASSERT_TRUE(text);
  EXPECT_TRUE(decode_public_key(*text));
}

}  // namespace
}  // namespace orvantide::updater
