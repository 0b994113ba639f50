// The OpenSSL half of publisher signatures: DER to r||s, hashing in pieces,
// sign and verify, and agreement with the openssl command-line tool.
#include "publisher_crypto.h"

#include <gtest/gtest.h>

#include "pack_test_files.h"

namespace pubcrypto {
namespace {

using pubsig::Bytes32;
using pubsig::Bytes64;
using pubsig::PublicKey;
using packtest::Dir;
using packtest::Read;
using packtest::Write;

std::string Der(uint8_t tag, const std::string& content) {
  return std::string(1, char(tag)) + char(content.size()) + content;
}
std::string Int(const std::string& bytes) { return Der(0x02, bytes); }
std::string Seq(const std::string& r, const std::string& s) { return Der(0x30, Int(r) + Int(s)); }

std::string Filled(size_t n, uint8_t first, uint8_t rest) {
  std::string s(n, char(rest));
  if (n) s[0] = char(first);
  return s;
}

std::string Raw(const Bytes64& rs) { return std::string(reinterpret_cast<const char*>(rs.data()), 64); }

TEST(PublisherCrypto, RawFromDerTable) {
  const std::string high = Filled(32, 0x80, 0x11);  // needs a leading zero in DER
  const std::string full = Filled(32, 0x7F, 0x22);
  const std::string short31 = Filled(31, 0x33, 0x44);
  const std::string zero(1, '\0');
  struct Case {
    const char* what;
    std::string der;
    bool ok;
    std::string raw;
  } cases[] = {
      {"32 bytes each", Seq(full, full), true, full + full},
      {"high bit: DER's leading zero dropped", Seq(zero + high, full), true, high + full},
      {"short r: padded on the left", Seq(short31, zero + high), true,
       zero + short31 + high},
      {"one-byte s", Seq(full, "\x05"), true, full + std::string(31, '\0') + "\x05"},
      {"r of 33 bytes", Seq("\x01" + full, full), false, ""},
      {"negative r", Seq(high, full), false, ""},
      {"a byte after the sequence", Seq(full, full) + "x", false, ""},
      {"cut short", Seq(full, full).substr(0, 40), false, ""},
      {"no DER", "abc", false, ""},
      {"empty", "", false, ""},
  };
  for (const auto& c : cases) {
    Bytes64 rs;
    EXPECT_EQ(RawFromDer(c.der, &rs), c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(Raw(rs), c.raw) << c.what;
    }
  }
}

std::string Hex(const Bytes32& d) {
  static const char hex[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : d) s += std::string{hex[b >> 4], hex[b & 15]};
  return s;
}

TEST(PublisherCrypto, Sha256OfWholeFiles) {
  Dir d;
  struct Case {
    const char* what;
    std::string content;
    const char* sha256;
  } cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Several read pieces.
      {"a million a", std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    Write(d / "f", c.content);
    Bytes32 digest;
    std::string err;
    ASSERT_TRUE(Sha256File(d / "f", &digest, &err)) << c.what << ": " << err;
    EXPECT_EQ(Hex(digest), c.sha256) << c.what;
  }
  Bytes32 digest;
  std::string err;
  EXPECT_FALSE(Sha256File(d / "missing", &digest, &err));
  EXPECT_NE(err.find("missing: cannot open"), std::string::npos) << err;
}

TEST(PublisherCrypto, SignVerifyAndWhatBreaksIt) {
  std::string pem, other_pem, err;
  PublicKey key, other, again;
  ASSERT_TRUE(GenerateKey(&pem, &key, &err)) << err;
  ASSERT_TRUE(GenerateKey(&other_pem, &other, &err)) << err;
  EXPECT_NE(pem.find("-----BEGIN PRIVATE KEY-----"), std::string::npos);
  ASSERT_TRUE(PublicKeyOfPrivate(pem, &again, &err)) << err;
  EXPECT_EQ(again.xy, key.xy);
  EXPECT_NE(other.xy, key.xy);
  EXPECT_TRUE(IsCurvePoint(key));

  Bytes32 digest;
  for (size_t i = 0; i < digest.size(); ++i) digest[i] = uint8_t(i * 11);
  Bytes64 rs;
  ASSERT_TRUE(SignDigest(pem, digest, &rs, &err)) << err;
  EXPECT_TRUE(VerifyDigest(key, digest, rs));

  Bytes32 other_digest = digest;
  other_digest[31] ^= 1;
  Bytes64 other_rs = rs;
  other_rs[40] ^= 0x10;
  PublicKey off_curve = key;
  off_curve.xy[63] ^= 1;  // same X, Y no longer fits it
  const PublicKey zero{};
  EXPECT_FALSE(VerifyDigest(key, other_digest, rs));
  EXPECT_FALSE(VerifyDigest(key, digest, other_rs));
  EXPECT_FALSE(VerifyDigest(other, digest, rs));
  EXPECT_FALSE(VerifyDigest(off_curve, digest, rs));
  EXPECT_FALSE(VerifyDigest(key, digest, Bytes64{}));
  EXPECT_FALSE(IsCurvePoint(off_curve));
  EXPECT_FALSE(IsCurvePoint(zero));
}

// True when the command line exits 0; out gets what it printed.
bool Shell(const std::string& command, std::string* out = nullptr) {
  const packtest::CliRun r = packtest::Shell(command);
  if (out) *out = r.out;
  return r.code == 0;
}

bool HaveOpensslTool() { return Shell("command -v openssl"); }

// Keys and signatures made by the openssl tool, read by this code, and the
// other way round: the formats are those of the standard, not only our own.
TEST(PublisherCrypto, AgreesWithTheOpensslTool) {
  if (!HaveOpensslTool()) GTEST_SKIP() << "no openssl command (scripts/setup.sh installs it)";
  Dir d;
  std::string out;
  // A SEC1 "EC PRIVATE KEY" file, as older tools write them.
  ASSERT_TRUE(Shell("openssl ecparam -name prime256v1 -genkey -noout -out " + d / "k.pem", &out)) << out;
  Write(d / "file", "the update setup's bytes");
  ASSERT_TRUE(Shell("openssl dgst -sha256 -sign " + d / "k.pem" + " -out " + d / "file.der " + d / "file",
                  &out)) << out;
  PublicKey key;
  Bytes32 digest;
  Bytes64 rs;
  std::string err;
  ASSERT_TRUE(PublicKeyOfPrivate(Read(d / "k.pem"), &key, &err)) << err;
  ASSERT_TRUE(Sha256File(d / "file", &digest, &err)) << err;
  ASSERT_TRUE(RawFromDer(Read(d / "file.der"), &rs));
  EXPECT_TRUE(VerifyDigest(key, digest, rs));

  // Our key file: the tool reads it, and its public point is our X||Y (the
  // last 65 bytes of the DER SubjectPublicKeyInfo are 04 X Y).
  std::string pem;
  ASSERT_TRUE(GenerateKey(&pem, &key, &err)) << err;
  Write(d / "ours.key", pem);
  ASSERT_TRUE(Shell("openssl pkey -in " + d / "ours.key" + " -pubout -outform DER -out " + d / "ours.der",
                  &out)) << out;
  const std::string spki = Read(d / "ours.der");
  ASSERT_GE(spki.size(), 65u);
  EXPECT_EQ(spki.substr(spki.size() - 65), "\x04" + std::string(key.xy.begin(), key.xy.end()));
}

TEST(PublisherCrypto, RefusesKeysItCannotUseWithoutAsking) {
  if (!HaveOpensslTool()) GTEST_SKIP() << "no openssl command (scripts/setup.sh installs it)";
  Dir d;
  std::string out;
  ASSERT_TRUE(Shell("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -aes256 -pass pass:x -out " +
                  d / "locked.pem", &out)) << out;
  ASSERT_TRUE(Shell("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out " + d / "p384.pem",
                  &out)) << out;
  struct Case {
    const char* what;
    std::string pem;
    const char* error;
  } cases[] = {
      // Refused at once: a signing script must never stop at a prompt.
      {"passphrase", Read(d / "locked.pem"), "passphrase"},
      {"P-384", Read(d / "p384.pem"), "not an ECDSA P-256 key"},
      {"public key text", "ecdsa-p256:AAAA\n", "not a PEM private key"},
      {"empty", "", "not a PEM private key"},
  };
  for (const auto& c : cases) {
    PublicKey key;
    Bytes64 rs;
    std::string err;
    EXPECT_FALSE(PublicKeyOfPrivate(c.pem, &key, &err)) << c.what;
    EXPECT_NE(err.find(c.error), std::string::npos) << c.what << ": " << err;
    EXPECT_FALSE(SignDigest(c.pem, Bytes32{}, &rs, &err)) << c.what;
  }
}

}  // namespace
}  // namespace pubcrypto
