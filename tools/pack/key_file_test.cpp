// The private key file codec against the files OpenSSL writes and reads:
// what it takes, what it refuses and why, and that what it writes is the
// PKCS#8 text OpenSSL itself writes for the same key.
#include "key_file.h"

#include <gtest/gtest.h>

#include "pack_test_files.h"
#include "publisher_crypto.h"

namespace keyfile {
namespace {

using packtest::Dir;
using packtest::Read;
using packtest::Write;

bool Openssl(const std::string& args, std::string* out = nullptr) {
  const packtest::CliRun r = packtest::Shell("openssl " + args);
  if (out) *out = r.out;
  return r.code == 0;
}

// The PEM of a DER blob, as OpenSSL lays it out.
std::string Pem(const std::string& label, const std::string& der) {
  const std::string b64 = pubsig::EncodeBase64(der);
  std::string pem = "-----BEGIN " + label + "-----\n";
  for (size_t at = 0; at < b64.size(); at += 64) pem += b64.substr(at, 64) + "\n";
  return pem + "-----END " + label + "-----\n";
}

std::string DerOf(const std::string& pem) {
  std::string b64, der;
  size_t at = pem.find('\n') + 1;
  const size_t end = pem.find("-----END");
  for (; at < end; ++at)
    if (pem[at] != '\n') b64 += pem[at];
  pubsig::DecodeBase64(b64, &der);
  return der;
}

class KeyFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (packtest::Shell("command -v openssl").code != 0)
      GTEST_SKIP() << "no openssl command (scripts/setup.sh installs it)";
  }
  // Runs openssl with OUT standing for a new file; returns the file's text.
  std::string Made(const std::string& name, const std::string& args) {
    std::string out, path = dir / name, cmd = args;
    for (size_t at; (at = cmd.find("OUT")) != std::string::npos;) cmd.replace(at, 3, path);
    for (size_t at; (at = cmd.find("DIR")) != std::string::npos;) cmd.replace(at, 3, dir.path());
    EXPECT_TRUE(Openssl(cmd, &out)) << cmd << "\n" << out;
    return Read(path);
  }
  Dir dir;
};

// Each key OpenSSL reads as P-256 is read here to the same numbers: what
// we write from them is what "openssl pkcs8 -topk8 -nocrypt" writes.
TEST_F(KeyFileTest, ReadsWhatOpensslWritesToTheSameKey) {
  const std::string sec1 = Made("sec1.pem", "ecparam -name prime256v1 -genkey -noout -out OUT");
  struct Case {
    const char* what;
    std::string pem;
  } cases[] = {
      {"PKCS#8 from genpkey",
       Made("p8.pem", "genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out OUT")},
      {"SEC1 from ecparam", sec1},
      {"SEC1 after an EC PARAMETERS block", Made("params.pem", "ecparam -name prime256v1 -genkey -out OUT")},
      {"CR LF line ends", [&] {
         std::string crlf;
         for (char c : sec1) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return crlf;
       }()},
  };
  for (const auto& c : cases) {
    Write(dir / "in.pem", c.pem);
    P256PrivateKey key;
    std::string err;
    ASSERT_TRUE(ParsePrivateKeyPem(c.pem, &key, &err)) << c.what << ": " << err;
    ASSERT_TRUE(key.has_public) << c.what;
    const std::string expected = Made("top8.pem", "pkcs8 -topk8 -nocrypt -in DIR/in.pem -out OUT");
    EXPECT_EQ(PrivateKeyPem(key), expected) << c.what;
    pubsig::PublicKey pub;
    ASSERT_TRUE(pubcrypto::PublicKeyOfPrivate(c.pem, &pub, &err)) << c.what << ": " << err;
    EXPECT_EQ(key.pub.xy, pub.xy) << c.what;
  }
}

// A key written here signs through OpenSSL, and the signature verifies
// with the public key this codec put in the file.
TEST_F(KeyFileTest, WhatItWritesOpensslSignsWith) {
  std::string pem, err;
  pubsig::PublicKey made;
  ASSERT_TRUE(pubcrypto::GenerateKey(&pem, &made, &err)) << err;
  P256PrivateKey key;
  ASSERT_TRUE(ParsePrivateKeyPem(pem, &key, &err)) << err;
  EXPECT_EQ(key.pub.xy, made.xy);
  const std::string ours = PrivateKeyPem(key);
  EXPECT_EQ(ours, pem);
  pubsig::Bytes32 digest{};
  digest[0] = 7;
  pubsig::Bytes64 rs;
  ASSERT_TRUE(pubcrypto::SignDigest(ours, digest, &rs, &err)) << err;
  EXPECT_TRUE(pubcrypto::VerifyDigest(key.pub, digest, rs));
}

TEST_F(KeyFileTest, RefusesWhatItCannotUseAndSaysWhy) {
  const std::string p8 = Made("p8.pem", "genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out OUT");
  const std::string sec1 = Made("sec1.pem", "ecparam -name prime256v1 -genkey -noout -out OUT");
  const std::string der = DerOf(p8);
  std::string damaged_b64 = p8;
  damaged_b64[40] = '!';
  std::string bad_version = der;
  bad_version[5] = 2;  // the PKCS#8 version INTEGER: 0 or 1 only
  struct Case {
    const char* what;
    std::string pem;
    const char* error;
  } cases[] = {
      {"PKCS#8 with a passphrase",
       Made("enc8.pem", "genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -aes256 -pass pass:x -out OUT"),
       "passphrase"},
      {"SEC1 with a passphrase",
       Made("enc1.pem", "ec -in DIR/sec1.pem -aes256 -passout pass:x -out OUT"), "passphrase"},
      {"PKCS#8 on P-384", Made("p384.pem", "genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out OUT"),
       "not an ECDSA P-256 key"},
      {"SEC1 on P-384", Made("s384.pem", "ecparam -name secp384r1 -genkey -noout -out OUT"),
       "not an ECDSA P-256 key"},
      {"SEC1 with explicit curve parameters",
       Made("explicit.pem", "ecparam -name prime256v1 -genkey -noout -param_enc explicit -out OUT"),
       "not an ECDSA P-256 key"},
      {"Ed25519", Made("ed.pem", "genpkey -algorithm ed25519 -out OUT"), "not an ECDSA P-256 key"},
      {"public key", Made("pub.pem", "pkey -in DIR/p8.pem -pubout -out OUT"), "not a PEM private key"},
      {"no END line", p8.substr(0, p8.size() - 20), "no END PRIVATE KEY line"},
      {"DER cut short", Pem("PRIVATE KEY", der.substr(0, der.size() - 10)), "damaged private key"},
      {"garbage base64", damaged_b64, "damaged base64"},
      {"a byte after the DER", Pem("PRIVATE KEY", der + std::string(1, '\0')), "damaged private key"},
      {"text after the END line", p8 + "junk\n", "text after the key's END line"},
      {"SEC1 under the PKCS#8 label", Pem("PRIVATE KEY", DerOf(sec1)), "damaged private key"},
      {"PKCS#8 under the SEC1 label", Pem("EC PRIVATE KEY", der), "damaged private key"},
      {"PKCS#8 version 2", Pem("PRIVATE KEY", bad_version), "damaged private key"},
      {"long-form length that fits the short form",
       Pem("PRIVATE KEY", "\x30\x81\x05" + std::string(5, '\0')), "damaged private key"},
      {"zero d", Pem("EC PRIVATE KEY", std::string("\x30\x12\x02\x01\x01\x04\x01\x00\xa0\x0a\x06\x08"
                                                   "\x2a\x86\x48\xce\x3d\x03\x01\x07", 20)),
       "private key is zero"},
      {"empty", "", "not a PEM private key"},
      {"too large", std::string(kMaxKeyFileBytes + 1, 'A'), "too large"},
  };
  for (const auto& c : cases) {
    P256PrivateKey key;
    std::string err;
    EXPECT_FALSE(ParsePrivateKeyPem(c.pem, &key, &err)) << c.what;
    EXPECT_NE(err.find(c.error), std::string::npos) << c.what << ": " << err;
  }
}

// SEC1 lets the point out; the numbers still read, and the caller learns
// that it has no public key to hand CNG.
TEST_F(KeyFileTest, KeyWithoutItsPublicPoint) {
  Made("sec1.pem", "ecparam -name prime256v1 -genkey -noout -out OUT");
  const std::string bare = Made("bare.pem", "ec -in DIR/sec1.pem -no_public -out OUT");
  P256PrivateKey with, without;
  std::string err;
  ASSERT_TRUE(ParsePrivateKeyPem(Read(dir / "sec1.pem"), &with, &err)) << err;
  ASSERT_TRUE(ParsePrivateKeyPem(bare, &without, &err)) << err;
  EXPECT_TRUE(with.has_public);
  EXPECT_FALSE(without.has_public);
  EXPECT_EQ(with.d, without.d);
}

}  // namespace
}  // namespace keyfile
