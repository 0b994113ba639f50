/*
 * Table-driven tests of the text forms and of the order of checks in Check, run without any
 * cryptography. Each table pairs an input with the expected outcome, and a case's "what" text
 * names the failing row. The parsers get inputs that are accepted and inputs that are rejected,
 * and base64 is also round-tripped at every length. Check is driven through FakeCrypto, which
 * answers as told and counts its Digest and Verify calls, so each row pins both the verdict and
 * how far the check went.
 */
#include "package/publisher_sig.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

namespace pubsig {
namespace {

// Fills xy with seed + 7*i, cut to 8 bits, so seed 3 gives 3, 10, 17, ... Seeds 1 and 2 differ in
// the first byte, which is why the two sample keys get different key ids.
PublicKey SampleKey(uint8_t seed) {
  PublicKey key;
  for (size_t i = 0; i < key.xy.size(); ++i) key.xy[i] = uint8_t(seed + i * 7);
  return key;
}

// Each byte is seed XOR 13*i, cut to 8 bits, so a different seed gives a different r||s.
Bytes64 SampleRs(uint8_t seed) {
  Bytes64 rs;
  for (size_t i = 0; i < rs.size(); ++i) rs[i] = uint8_t(seed ^ (i * 13));
  return rs;
}

// Builds bytes from ints, so cases can hold values above 0x7F and NUL, which a string literal
// would make awkward.
std::string Bytes(const std::initializer_list<int>& values) {
  std::string s;
  for (int v : values) s.push_back(char(v));
  return s;
}

// Rejected cases cover characters outside the alphabet, blanks, line ends, NUL and 8-bit bytes,
// wrong or misplaced padding, and lengths that are not a multiple of four. "Zh==" and "Zm9=" carry
// set bits past the last whole byte, so only the forms with those bits zero are accepted.
TEST(PublisherSigBase64, DecodeTable) {
  struct Case {
    const char* what;
    std::string text;
    bool ok;
    std::string bytes;
  } cases[] = {
      {"empty", "", true, ""},
      {"one byte", "Zg==", true, "f"},
      {"two bytes", "Zm8=", true, "fo"},
      {"three bytes", "Zm9v", true, "foo"},
      {"two groups", "Zm9vYg==", true, "foob"},
      {"the last two letters", "+/+/", true, Bytes({0xFB, 0xFF, 0xBF})},
      {"zero bytes", "AAAA", true, std::string(3, '\0')},
      {"url-safe letter", "Zm9-", false, ""},
      {"star", "Zm9*", false, ""},
      {"blank inside", "Zm 9v", false, ""},
      {"line end after", "Zm9v\n", false, ""},
      {"NUL", std::string("Zm9\0", 4), false, ""},
      {"8-bit byte", "Zm9\xC3", false, ""},
      {"padding missing", "Zg", false, ""},
      {"one padding short", "Zg=", false, ""},
      {"padding in the second place", "Z===", false, ""},
      {"all padding", "====", false, ""},
      {"letter after padding", "Zm=v", false, ""},
      {"padding before the last group", "Zg==Zm9v", false, ""},
      {"non-canonical bits, one byte", "Zh==", false, ""},
      {"non-canonical bits, two bytes", "Zm9=", false, ""},
      {"five letters", "Zm9vY", false, ""},
  };
  for (const auto& c : cases) {
    // Starts non-empty, so a decoder that appended to its output instead of replacing it would
    // fail the comparison.
    std::string bytes = "left over";
    EXPECT_EQ(DecodeBase64(c.text, &bytes), c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(bytes, c.bytes) << c.what;
    }
  }
}

// Lengths 0 to 70 reach every remainder mod 3 several times. The expected length is (n + 2) / 3 *
// 4; for example, n = 4 gives 8 characters, two groups, the second one padded.
TEST(PublisherSigBase64, EncodeDecodesBackForEveryLength) {
  std::string bytes;
  for (int n = 0; n <= 70; ++n) {
    const std::string text = EncodeBase64(bytes);
    EXPECT_EQ(text.size(), size_t((n + 2) / 3 * 4)) << n;
    std::string back;
    ASSERT_TRUE(DecodeBase64(text, &back)) << n << " " << text;
    EXPECT_EQ(back, bytes) << n;
    // 0xFF - 5n, cut to 8 bits, wraps as n grows, so high, low and middle byte values all get
    // encoded.
    bytes.push_back(char(0xFF - n * 5));
  }
}

TEST(PublisherSigKey, ParseTable) {
  const PublicKey key = SampleKey(3);
  const std::string text = PublicKeyText(key);
  ASSERT_EQ(text.compare(0, 11, "ecdsa-p256:"), 0);
  // 64 bytes make 22 base64 groups (the last one padded), which is 88 characters after the
  // 11-character prefix.
  ASSERT_EQ(text.size(), 11u + 88u);
  const std::string b64 = text.substr(11);
  const std::string raw(reinterpret_cast<const char*>(key.xy.data()), key.xy.size());
  struct Case {
    const char* what;
    std::string text;
    bool ok;
  } cases[] = {
      {"as written", text, true},
      {"with a line end", text + "\n", true},
      {"CRLF and blanks around", " \t" + text + "\r\n", true},
      {"two lines", text + "\n" + text + "\n", false},
      {"blank inside", "ecdsa-p256: " + b64, false},
      {"other curve", "ecdsa-p384:" + b64, false},
      {"uppercase prefix", "ECDSA-P256:" + b64, false},
      {"no prefix", b64, false},
      {"63 bytes", std::string("ecdsa-p256:") + EncodeBase64(raw.substr(1)), false},
      {"65 bytes", std::string("ecdsa-p256:") + EncodeBase64(raw + "x"), false},
      {"damaged base64", text.substr(0, text.size() - 1) + "*", false},
      {"empty", "", false},
      // Bounded before anything else is looked at, blanks included.
      {"too long", text + std::string(200, ' '), false},
  };
  for (const auto& c : cases) {
    PublicKey got;
    // On a rejected case the key is not compared, because nothing is promised about what a failed
    // parse leaves behind.
    EXPECT_EQ(ParsePublicKey(c.text, &got), c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(got.xy, key.xy) << c.what;
    }
  }
}

TEST(PublisherSigKey, KeyIdIsTheFirstEightBytesOfXInLowercaseHex) {
  PublicKey key;
  const uint8_t x[8] = {0x00, 0x1F, 0xA0, 0xFF, 0x12, 0x34, 0xAB, 0xCD};
  for (int i = 0; i < 8; ++i) key.xy[i] = x[i];
  // A ninth byte that leaked into the id would change the expected 16 digits.
  key.xy[8] = 0xEE;  // beyond the id
  EXPECT_EQ(KeyId(key), "001fa0ff1234abcd");
}

TEST(PublisherSigSignature, ParseTable) {
  const PublicKey key = SampleKey(40);
  const Bytes64 rs = SampleRs(9);
  const std::string line = SignatureText(key, rs);
  // SignatureText ends its line with "\n"; bare is the same line without it.
  ASSERT_EQ(line.back(), '\n');
  const std::string bare = line.substr(0, line.size() - 1);
  const std::string id = KeyId(key);
  // Base64 has no ':', so the text after the last colon is the whole r||s field.
  const std::string b64 = bare.substr(bare.rfind(':') + 1);
  const std::string prefix = "ecdsa-p256-sha256:";
  std::string upper = id;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  // If the id held only digits, upper-casing it would give the valid line again, and the
  // "uppercase hex id" row would wrongly expect a rejection.
  ASSERT_NE(upper, id) << "the sample id needs a letter";
  const std::string raw(reinterpret_cast<const char*>(rs.data()), rs.size());
  struct Case {
    const char* what;
    std::string text;
    bool ok;
  } cases[] = {
      {"as written", line, true},
      {"no line end", bare, true},
      {"CRLF", bare + "\r\n", true},
      {"two lines", line + line, false},
      {"an empty second line", line + "\n", false},
      {"blank in front", " " + line, false},
      {"other hash", "ecdsa-p256-sha384:" + id + ":" + b64, false},
      {"key prefix", "ecdsa-p256:" + id + ":" + b64, false},
      {"uppercase hex id", prefix + upper + ":" + b64, false},
      {"15-digit id", prefix + id.substr(1) + ":" + b64, false},
      {"17-digit id", prefix + id + "0:" + b64, false},
      {"no hex", prefix + "ghijklmnopqrstuv:" + b64, false},
      {"no signature", prefix + id + ":", false},
      {"short signature", prefix + id + ":" + EncodeBase64(raw.substr(0, 63)), false},
      {"long signature", prefix + id + ":" + EncodeBase64(raw + raw), false},
      {"too long", bare + std::string(kSigFileMaxBytes, '\n'), false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    Signature got;
    EXPECT_EQ(ParseSignature(c.text, &got), c.ok) << c.what;
    // Fields are compared only for accepted lines.
    if (!c.ok) continue;
    EXPECT_EQ(got.key_id, id) << c.what;
    EXPECT_EQ(got.rs, rs) << c.what;
  }
}

// Eight verdicts give eight texts only if no two verdicts share one. The kGood text shows ".sig"
// being appended to the given name.
TEST(PublisherSigVerdict, EveryVerdictHasItsOwnText) {
  std::set<std::string> texts;
  const Verdict all[] = {Verdict::kGood,     Verdict::kBadKey,    Verdict::kUnsupported,
                         Verdict::kMissing,  Verdict::kMalformed, Verdict::kOtherKey,
                         Verdict::kUnreadable, Verdict::kMismatch};
  for (Verdict v : all) texts.insert(VerdictText(v, "App.INFO"));
  EXPECT_EQ(texts.size(), sizeof all / sizeof all[0]);
  EXPECT_EQ(VerdictText(Verdict::kGood, "App.INFO"), "signature good: App.INFO.sig");
}

// Records what Check asked for, and answers as told.
class FakeCrypto : public Crypto {
 public:
  // The three answers a case sets: ECDSA present, file readable, signature fits.
  bool available = true;
  bool readable = true;
  bool fits = true;
  Bytes32 digest{};
  // Call counts, which show how far Check went before it decided.
  int digests = 0, verifies = 0;
  // What Verify was handed, compared after the run with the key, digest and r||s the case built.
  PublicKey seen_key;
  Bytes32 seen_digest{};
  Bytes64 seen_rs{};

  bool EcdsaP256Available() override { return available; }
  bool Digest(Bytes32* out) override {
    // The digest is written even when readable is false, so a Check that used it after a failed
    // read would not be caught by its value alone, only by the verdict.
    ++digests;
    *out = digest;
    return readable;
  }
  bool Verify(const PublicKey& key, const Bytes32& d, const Bytes64& rs) override {
    ++verifies;
    seen_key = key;
    seen_digest = d;
    seen_rs = rs;
    return fits;
  }
};

// The expected rows fix this order: a damaged key text comes first, then missing ECDSA, then a
// missing .sig, then a malformed line, then the key id. Only after these is Digest called, and
// only after a successful Digest is Verify called. The counts make it visible: another key's
// signature costs no hashing, and an unreadable file costs no verification.
TEST(PublisherSigCheck, DecisionOrder) {
  const PublicKey key = SampleKey(1), other = SampleKey(2);
  ASSERT_NE(KeyId(key), KeyId(other));
  const std::string key_text = PublicKeyText(key);
  const Bytes64 rs = SampleRs(77);
  const std::string sig = SignatureText(key, rs);
  const std::string other_sig = SignatureText(other, rs);
  struct Case {
    const char* what;
    std::string key_text;
    bool available, sig_found;
    std::string sig_text;
    bool readable, fits;
    Verdict want;
    int digests, verifies;
  } cases[] = {
      {"damaged key beats everything", "ecdsa-p256:xx", false, false, "", false, false,
       Verdict::kBadKey, 0, 0},
      {"no ECDSA, even without a .sig", key_text, false, false, "", true, true,
       Verdict::kUnsupported, 0, 0},
      {"no ECDSA, with a good .sig", key_text, false, true, sig, true, true, Verdict::kUnsupported,
       0, 0},
      {"missing", key_text, true, false, "", true, true, Verdict::kMissing, 0, 0},
      {"missing, whatever text came", key_text, true, false, sig, true, true, Verdict::kMissing, 0,
       0},
      {"not a signature line", key_text, true, true, "<html>404</html>", true, true,
       Verdict::kMalformed, 0, 0},
      {"one byte over the limit", key_text, true, true, sig + std::string(kSigFileMaxBytes, ' '),
       true, true, Verdict::kMalformed, 0, 0},
      {"other key: the file is not hashed", key_text, true, true, other_sig, true, true,
       Verdict::kOtherKey, 0, 0},
      {"unreadable file", key_text, true, true, sig, false, true, Verdict::kUnreadable, 1, 0},
      {"mismatch", key_text, true, true, sig, true, false, Verdict::kMismatch, 1, 1},
      {"good", key_text, true, true, sig, true, true, Verdict::kGood, 1, 1},
      {"good, key with a CRLF", key_text + "\r\n", true, true, sig, true, true, Verdict::kGood, 1,
       1},
  };
  for (const auto& c : cases) {
    FakeCrypto crypto;
    crypto.available = c.available;
    crypto.readable = c.readable;
    crypto.fits = c.fits;
    // A digest of 200 - i differs from the zero default, so seen_digest equal to it proves Check
    // passed on exactly what Digest wrote.
    for (size_t i = 0; i < crypto.digest.size(); ++i) crypto.digest[i] = uint8_t(200 - i);
    EXPECT_EQ(Check(c.key_text, c.sig_found, c.sig_text, crypto), c.want) << c.what;
    EXPECT_EQ(crypto.digests, c.digests) << c.what;
    EXPECT_EQ(crypto.verifies, c.verifies) << c.what;
    // Without a Verify call there is nothing seen to compare.
    if (crypto.verifies == 0) continue;
    // The check gets the package's key, the file's digest and the .sig's r||s.
    EXPECT_EQ(crypto.seen_key.xy, key.xy) << c.what;
    EXPECT_EQ(crypto.seen_digest, crypto.digest) << c.what;
    EXPECT_EQ(crypto.seen_rs, rs) << c.what;
  }
}

}  // namespace
}  // namespace pubsig
