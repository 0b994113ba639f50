// Publisher signatures through the system's CNG: a signature made with
// OpenSSL verifies, and every kind of damage is told apart.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "package/publisher_sig.h"
#include "package/publisher_sig_win.h"
#include "sys/files_win.h"
#include "sys/temp_tree_wintest.h"

namespace {

// Made once with the openssl command: a P-256 key pair, and the signature
// of kMessage under the first key (r||s, base64).
const char kKey[] = "ecdsa-p256:g5GMaQFRSxN+nRsTpVtsA4K2sfcq2wgmVVLHqirsfnjUimYQv90UzYMGWHXxxVI56ZotIr3vUkwOcnzZW+2B5A==";
const char kOtherKey[] = "ecdsa-p256:bdkuX08knwVLolR4YPTPsOnLd6hbuPq4Xbgd/wTaDoK/Hw+HRhxL3YJBsGZh2+ya4COhi80JM0PhSHx+Wo2WDw==";
const char kMessage[] = "signed by its publisher\n";
const char kSig[] = "ecdsa-p256-sha256:83918c6901514b13:YXzg8xDCwwwe1p1U1L1KllbtHk3VN113TN7pb33ZH7NJgttUKpEJw5BDcTvtVml63u6Vy7GutaC36PXOrbkegQ==\n";

// Two lower-case hex digits per byte, the same form used by the expected digests.
std::string Hex(const pubsig::Bytes32& d) {
  static const char h[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : d) {
    s += h[b >> 4];
    s += h[b & 15];
  }
  return s;
}

// Checks both digests against known values: a three-byte input hashed from memory, and an input
// hashed from disk that needs several reads.
TEST(PublisherSigWin, Sha256OfDataAndOfAFileSpanningSeveralReads) {
  ASSERT_TRUE(pubsig::SystemHasEcdsa());
  pubsig::Bytes32 d;
  ASSERT_TRUE(pubsig::Sha256Data("abc", &d));
  EXPECT_EQ(Hex(d), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // One million "a": four reads of 256 KiB, the last one short.
  const std::string path = files::TempFolder(true) + wintest::Unique("sha") + ".bin";
  // 1,000,000 bytes take three full 256 KiB reads and one short read of 213,568 bytes.
  ASSERT_TRUE(files::SaveFile(path, std::string(1000000, 'a')));
  ASSERT_TRUE(pubsig::Sha256File(path, &d));
  EXPECT_EQ(Hex(d), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  DeleteFileA(path.c_str());
  // After deletion CreateFileA fails, so Sha256File gives false before any hashing.
  EXPECT_FALSE(pubsig::Sha256File(path, &d)) << "a missing file has no digest";
}

TEST(PublisherSigWin, OpenSslSignatureVerifiesAndDamageIsToldApart) {
  // Same length, first byte changed: the signature line still parses and the id still matches, so
  // only Verify can reject it.
  const std::string tampered = std::string(kMessage).replace(0, 1, "S");
  std::string bad_sig = kSig;
  // Offset 40 lies inside the r||s base64, which starts at 35 (18 for the prefix, 16 for the id, 1
  // for the colon), and is not its last character. Swapping 'A' and 'B' keeps the text valid
  // base64, so the line parses and the failure comes from Verify.
  bad_sig[40] = bad_sig[40] == 'A' ? 'B' : 'A';
  // Offset 18 is where the 16-digit id starts, right after the prefix.
  const std::string other_id = std::string(kSig).replace(18, 16, "0123456789abcdef");
  struct Case {
    const char* name;
    const char* key;
    std::string data;
    bool found;
    std::string sig;
    pubsig::Verdict verdict;
  } cases[] = {
      {"good", kKey, kMessage, true, kSig, pubsig::Verdict::kGood},
      {"one byte of the file changed", kKey, tampered, true, kSig, pubsig::Verdict::kMismatch},
      {"signature changed", kKey, kMessage, true, bad_sig, pubsig::Verdict::kMismatch},
      {"other publisher", kOtherKey, kMessage, true, kSig, pubsig::Verdict::kOtherKey},
      {"key id claims the key, the signature is another's", kOtherKey, kMessage, true,
       std::string(kSig).replace(18, 16, "6dd92e5f4f249f05"), pubsig::Verdict::kMismatch},
      {"id of no key", kKey, kMessage, true, other_id, pubsig::Verdict::kOtherKey},
      {"missing", kKey, kMessage, false, "", pubsig::Verdict::kMissing},
      {"damaged key in the package", "ecdsa-p256:AAAA", kMessage, true, kSig,
       pubsig::Verdict::kBadKey},
  };
  // Each row runs through CheckData, hashing kMessage or the tampered text from memory.
  for (const Case& c : cases)
    EXPECT_EQ(pubsig::CheckData(c.key, c.data, c.found, c.sig), c.verdict) << c.name;

  // The same on disk, hashed from the file.
  const std::string path = files::TempFolder(true) + wintest::Unique("signed") + ".txt";
  // The same good and tampered contents are written to disk, so Sha256File is the one that reads
  // them.
  ASSERT_TRUE(files::SaveFile(path, kMessage));
  EXPECT_EQ(pubsig::CheckFile(kKey, path, true, kSig), pubsig::Verdict::kGood);
  ASSERT_TRUE(files::SaveFile(path, tampered));
  EXPECT_EQ(pubsig::CheckFile(kKey, path, true, kSig), pubsig::Verdict::kMismatch);
  DeleteFileA(path.c_str());
  // With the file gone the digest fails after the signature line has passed, which gives
  // kUnreadable rather than kMissing.
  EXPECT_EQ(pubsig::CheckFile(kKey, path, true, kSig), pubsig::Verdict::kUnreadable);
}

}  // namespace
