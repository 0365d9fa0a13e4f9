/*
 * Tests the updater's release-signature checks. verify_release takes a base64 public key, a base64
 * signature file, the archive bytes and the offered SemVer. decode_signature and decode_public_key
 * parse the decoded texts, and signed_version reads the release version out of a trusted comment.
 * Fixed texts from the external tool check that its formats are accepted, while the fixture Signer
 * supplies signatures that the tests then damage. Each refusal is pinned by its error message,
 * either in full or by how it starts, so changing those strings breaks these tests.
 */
#include <gtest/gtest.h>

#include <string>

#include "updater/minisign.hpp"
#include "updater/signed_version.hpp"
#include "updater_fixtures.hpp"

namespace orvantide::updater {
namespace {

using testing::base64;
using testing::bytes;
using testing::Signer;

// Made once with the minisign tool (0.11): `minisign -G -W`, then over
// kToolData saved as "Orvantide_0.2.0_x86_64.AppImage.tar.gz": `minisign -S`
// (prehashed), `minisign -S -l` (legacy), and `minisign -S -t` with the
// comment the release script writes, so the formats and the comments the
// release is bound by are checked against an independent signer.
constexpr std::string_view kToolData = "orvantide release archive fixture\n";
constexpr std::string_view kToolPublicKey =
    "untrusted comment: minisign public key 59B04ABAD5C39510\n"
    "RWQQlcPVukqwWWPa+oNKY4kbVkZoC7A1qx9PguSFngKc7RKjWOglOeg9\n";
// Its trusted comment carries a file name holding 0.2.0 and ends in a "hashed" field;
// verify_release must read the version from that name for the signature to pass against kRelease.
constexpr std::string_view kToolPrehashed =
    "untrusted comment: signature from minisign secret key\n"
    "RUQQlcPVukqwWd5bYSwGsmzecP7C35JW3g5eJZKdbW3AOytoHx2Q7fp5cG11R/"
    "lJOEI+3NCnroI1cdAr1OUJkNLJa5BZHXxbuAw=\n"
    "trusted comment: timestamp:1797521279\tfile:Orvantide_0.2.0_x86_64.AppImage.tar.gz\thashed\n"
    "qX/5XjkqsRYz6gksTakoylgun82K/AcnxLNAR0FXyAqhDB3uht/uDIKjKHrRp2GbjC3h0Mly7uO52+ziMU/2AA==\n";
// The only fixture expected to decode with prehashed false, so it covers the other algorithm.
constexpr std::string_view kToolLegacy =
    "untrusted comment: signature from minisign secret key\n"
    "RWQQlcPVukqwWTDfOX6BavNaj0702tiDZZGPCTUdjnjdKiRXQQwKbI57GsEcH9fs7PZE+"
    "9TBQa8ArRT5DG0LE8mdhXbzRd1I5gA="
    "\n"
    "trusted comment: timestamp:1797521279\tfile:Orvantide_0.2.0_x86_64.AppImage.tar.gz\n"
    "U5cERaaM4eRN4SqH4Q+qaALukIi4qvl2qT2kp3RheiZa4QuZRiD9McNAgSE2yOEmw3fI8YQhA/ubj6rRc0FXBg==\n";
// Its signature line is the same as kToolPrehashed's; only the trusted comment and its global
// signature differ, so this case isolates the release script's comment form.
constexpr std::string_view kToolReleaseScript =
    "untrusted comment: signature from minisign secret key\n"
    "RUQQlcPVukqwWd5bYSwGsmzecP7C35JW3g5eJZKdbW3AOytoHx2Q7fp5cG11R/"
    "lJOEI+3NCnroI1cdAr1OUJkNLJa5BZHXxbuAw=\n"
    "trusted comment: Orvantide 0.2.0 linux-x86_64\n"
    "pwcNFzjhuOwNacuZO8WAecRDLyPSlCWruktAVupPKaddO/yV2w2/warBFoJrTfzI8kwGYxk1MrXUQJJj1W2+BA==\n";

// The version every fixture above is signed as; any other offered version must be refused.
const SemVer kRelease = *SemVer::parse("0.2.0");

TEST(ReleaseSignature, AcceptsWhatTheMinisignToolAndTheReleaseScriptWrite) {
  std::string data(kToolData);
  // The signature is base64-wrapped because verify_release takes its key and signature in base64,
  // as the configured key is stored.
  for (std::string_view sig : {kToolPrehashed, kToolLegacy, kToolReleaseScript}) {
    auto verified = verify_release(base64(kToolPublicKey), base64(sig), bytes(data), kRelease);
    EXPECT_TRUE(verified) << sig << (verified ? "" : verified.error().message);
    auto decoded = decode_signature(sig);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->prehashed, sig != kToolLegacy);
  }
  // The tool's key id is what its comment line names.
  auto key = decode_public_key(kToolPublicKey);
  ASSERT_TRUE(key);
  auto tool_sig = decode_signature(kToolLegacy);
  ASSERT_TRUE(tool_sig);
  EXPECT_EQ(key->key_id, tool_sig->key_id);
}

// A release signed for one version and offered as another: whoever serves
// the manifest could otherwise bring back an older, validly signed release.
TEST(ReleaseSignature, TheSignedCommentMustNameTheOfferedVersion) {
  std::string data(kToolData);
  // These differ from 0.2.0 in patch, downward, by pre-release tag, by build metadata only, and in
  // major; all must be refused, so build metadata alone already makes another version.
  for (const char* offered : {"0.2.1", "0.1.9", "0.2.0-rc.1", "0.2.0+b2", "1.0.0"}) {
    auto verified = verify_release(base64(kToolPublicKey), base64(kToolPrehashed), bytes(data),
                                   *SemVer::parse(offered));
    ASSERT_FALSE(verified) << offered;
    // The message names the signed version first and then the offered one exactly as it was
    // parsed.
    EXPECT_EQ(verified.error().message,
              "Verify signature error: the archive is signed as release 0.2.0, not " +
                  std::string(offered));
  }
  Signer signer;
  // A trusted comment with only a timestamp is validly signed but names no version, so it is
  // refused for that reason alone.
  auto unnamed = verify_release(signer.public_key_base64(),
                                base64(signer.signature_text(data, true, "timestamp:1700000000")),
                                bytes(data), kRelease);
  ASSERT_FALSE(unnamed);
  EXPECT_EQ(unnamed.error().message,
            "Verify signature error: the trusted comment names no release version");
}

TEST(ReleaseSignature, VersionNamedByTheTrustedComment) {
  struct Case {
    const char* comment;
    const char* version;  // nullptr: none
  };
  // A version counts when it comes from an "Orvantide_<version>_" file name, even behind a path,
  // or from a comment starting "Orvantide" with an optional "v". Repeating the same version is
  // allowed. A second different version, a hyphenated name, a fourth number part or trailing
  // letters give none.
  const Case cases[] = {
      {"timestamp:1797521279\tfile:Orvantide_0.1.5_x86_64.AppImage.tar.gz", "0.1.5"},
      {"timestamp:1797521279\tfile:Orvantide_0.1.5_x86_64.AppImage.tar.gz\thashed", "0.1.5"},
      {"timestamp:1\tfile:/home/ci/out/Orvantide_1.0.0-rc.2+b7_x86_64.AppImage.tar.gz",
       "1.0.0-rc.2+b7"},
      {"Orvantide 0.1.5 linux-x86_64", "0.1.5"},
      {"Orvantide v0.1.5 for linux-x86_64", "0.1.5"},
      {"Orvantide 0.1.5 (0.1.5)", "0.1.5"},
      // Not the release's name: no version, or one that is not alone.
      {"timestamp:1797521279\tfile:release.tar.gz", nullptr},
      {"timestamp:1797521279", nullptr},
      {"", nullptr},
      {"Orvantide 0.1.5 replaces 0.1.4", nullptr},
      {"file:Orvantide-0.1.5-x86_64.tar.gz", nullptr},
      {"Orvantide 0.1.5.1", nullptr},
      {"Orvantide 10.1.5x", nullptr},
  };
  for (const Case& c : cases) {
    std::optional<SemVer> got = signed_version(c.comment);
    if (c.version == nullptr) {
      // gtest streams the message only when the expectation fails, that is when got holds a value,
      // so the dereference is reached only then.
      EXPECT_FALSE(got) << c.comment << " -> " << got->to_string();
    } else {
      ASSERT_TRUE(got) << c.comment;
      EXPECT_EQ(got->to_string(), c.version) << c.comment;
    }
  }
}

TEST(ReleaseSignature, AcceptsBothAlgorithmsFromOurSigner) {
  Signer signer;
  // A large random archive, so both the prehashed and the legacy path hash real data.
  std::string archive = testing::random_bytes(100000);
  for (bool prehashed : {true, false}) {
    auto verified =
        verify_release(signer.public_key_base64(), signer.signature_base64(archive, prehashed),
                       bytes(archive), kRelease);
    EXPECT_TRUE(verified) << prehashed << ": " << (verified ? "" : verified.error().message);
  }
}

TEST(ReleaseSignature, RefusesWithTheMessageForEachFault) {
  Signer signer;
  Signer stranger;
  // The copy keeps the signer's key id but gets a new key, so the key-id check passes and only the
  // signature check can catch it.
  Signer same_id = signer;
  same_id.replace_key_keeping_id();
  const std::string archive = "the release archive";
  const std::string good = signer.signature_text(archive, true);

  std::string tampered = archive;
  tampered[0] = 'T';
  std::string other_comment = good;
  // 20 is the length of "timestamp:1700000000" (10 characters plus 10 digits), which the Signer's
  // default comment holds. Changing one digit leaves the signature over the data valid but breaks
  // the global signature.
  other_comment.replace(other_comment.find("timestamp:1700000000"), 20, "timestamp:1700000001");
  ASSERT_NE(other_comment, good);
  std::string swapped_algorithm = signer.signature_text(archive, false);
  {
    // A legacy signature relabelled as prehashed must not pass.
    std::string line2 = swapped_algorithm.substr(swapped_algorithm.find('\n') + 1);
    line2 = line2.substr(0, line2.find('\n'));
    auto raw = decode_base64(line2);
    ASSERT_TRUE(raw);
    // The first two bytes are the algorithm tag, and "ED" is the prehashed one. The verifier then
    // checks the data's hash against a signature made over the raw data, which cannot match.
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
  // Cases are matched by message start only, because several messages go on with specifics such as
  // the two key ids.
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
    // Here the public key is passed as given, so the "###" case reaches the key decoder undecoded.
    auto verified = verify_release(c.pubkey, c.signature, bytes(c.data), kRelease);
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
