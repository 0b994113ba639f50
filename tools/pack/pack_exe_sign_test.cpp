// pack.exe's publisher signatures (the system's CNG, here Wine's) against
// the native pack's (OpenSSL): a key made by either signs with the other,
// and every signature gets the same verdict from both.
#include <gtest/gtest.h>

#include <filesystem>

#include "harness/wine.h"
#include "key_file.h"
#include "pack_test_files.h"
#include "package/publisher_sig.h"
#include "publisher_crypto.h"

namespace {

using namespace packtest;

// Each start of pack.exe costs about a second under Wine: the test makes few.
CliRun PackExe(const std::vector<std::string>& args) {
  const harness::ProgramResult r = harness::RunWindowsProgram(harness::WinBin("pack.exe"), args, 60);
  return {r.timed_out ? -1 : r.exit_code, r.output};
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The whole line of text holding part; empty when none does.
std::string LineWith(const std::string& text, const std::string& part) {
  const size_t at = text.find(part);
  if (at == std::string::npos) return std::string();
  const size_t begin = text.rfind('\n', at) == std::string::npos ? 0 : text.rfind('\n', at) + 1;
  return text.substr(begin, text.find('\n', at) - begin);
}

TEST(PackExeSignature, KeysAndSignaturesCrossBetweenBothTools) {
  Dir d;
  auto win = [&](const std::string& name) { return harness::WinPath(d / name); };

  // One key from each tool.
  CliRun native_keygen = Pack({"keygen", d / "native"});
  ASSERT_EQ(native_keygen.code, 0) << native_keygen.out;
  CliRun r = PackExe({"keygen", win("exe")});
  ASSERT_EQ(r.code, 0) << r.out;
  const std::string exe_pub = Read(d / "exe.pub");
  pubsig::PublicKey exe_key, from_openssl;
  ASSERT_TRUE(pubsig::ParsePublicKey(exe_pub, &exe_key)) << exe_pub;
  EXPECT_TRUE(Has(r.out, exe_pub.substr(0, exe_pub.find('\n')))) << r.out;
  std::string err;
  ASSERT_TRUE(pubcrypto::PublicKeyOfPrivate(Read(d / "exe.key"), &from_openssl, &err)) << err;
  EXPECT_EQ(from_openssl.xy, exe_key.xy) << "OpenSSL reads another public key from pack.exe's key file";

  // pack.exe never replaces a key either.
  const std::string exe_pem = Read(d / "exe.key");
  r = PackExe({"keygen", win("exe")});
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_TRUE(Has(r.out, "exists already")) << r.out;
  EXPECT_EQ(Read(d / "exe.key"), exe_pem);

  // A key file whose halves come from two keys: neither library refuses it
  // on loading (Wine's CNG does not check the pair), so both tools sign
  // once and check before signing what no one could verify.
  keyfile::P256PrivateKey native_key, exe_private;
  ASSERT_TRUE(keyfile::ParsePrivateKeyPem(Read(d / "native.key"), &native_key, &err)) << err;
  ASSERT_TRUE(keyfile::ParsePrivateKeyPem(exe_pem, &exe_private, &err)) << err;
  native_key.pub = exe_private.pub;
  Write(d / "mixed.key", keyfile::PrivateKeyPem(native_key));
  Write(d / "by_exe.bin", "to be signed");
  for (const CliRun& mixed : {Pack({"sign", "--key", d / "mixed.key", d / "by_exe.bin"}),
                              PackExe({"sign", "--key", win("mixed.key"), win("by_exe.bin")})}) {
    EXPECT_EQ(mixed.code, 1) << mixed.out;
    EXPECT_TRUE(Has(mixed.out, "mixed.key: its public key does not belong to its private key")) << mixed.out;
  }
  EXPECT_FALSE(Exists(d / "by_exe.bin.sig"));
  std::filesystem::remove(d / "mixed.key");

  // Each tool signs with the other's key. An old signature is replaced.
  for (const char* f : {"by_exe.bin", "by_exe_tampered.bin", "by_native.bin", "by_native_tampered.bin"})
    Write(d / f, std::string("contents of ") + f);
  Write(d / "by_exe.bin.sig", "an old signature\n");
  r = PackExe({"sign", "--key", win("native.key"), win("by_exe.bin"), win("by_exe_tampered.bin")});
  ASSERT_EQ(r.code, 0) << r.out;
  CliRun n = Pack({"sign", "--key", d / "exe.key", d / "by_native.bin", d / "by_native_tampered.bin"});
  ASSERT_EQ(n.code, 0) << n.out;
  for (const char* f : {"by_exe_tampered.bin", "by_native_tampered.bin"}) Write(d / f, "changed after signing");
  // A signature by the native key carrying the id of pack.exe's key: only
  // the cryptography itself can tell, not the key id.
  pubsig::Signature sig;
  ASSERT_TRUE(pubsig::ParseSignature(Read(d / "by_exe.bin.sig"), &sig));
  Write(d / "wrong_key.bin", Read(d / "by_exe.bin"));
  Write(d / "wrong_key.bin.sig", pubsig::SignatureText(exe_key, sig.rs));

  // Both tools give each file the same verdict.
  struct Case {
    const char* pub;
    const char* file;
    const char* verdict;
  } const cases[] = {
      {"native.pub", "by_exe.bin", "signature good"},
      {"native.pub", "by_exe_tampered.bin", "does not match"},
      {"native.pub", "by_native.bin", "was made with another key"},
      {"exe.pub", "by_native.bin", "signature good"},
      {"exe.pub", "by_native_tampered.bin", "does not match"},
      {"exe.pub", "wrong_key.bin", "does not match"},
      {"exe.pub", "by_exe.bin", "was made with another key"},
  };
  for (const char* pub : {"native.pub", "exe.pub"}) {
    std::vector<std::string> native_args = {"verify", "--pubkey", d / pub};
    std::vector<std::string> exe_args = {"verify", "--pubkey", win(pub)};
    for (const Case& c : cases) {
      if (std::string(c.pub) != pub) continue;
      native_args.push_back(d / c.file);
      exe_args.push_back(win(c.file));
    }
    const CliRun by_native = Pack(native_args);
    const CliRun by_exe = PackExe(exe_args);
    EXPECT_EQ(by_native.code, 1) << by_native.out;
    EXPECT_EQ(by_exe.code, 1) << by_exe.out;
    for (const Case& c : cases) {
      if (std::string(c.pub) != pub) continue;
      for (const std::string* out : {&by_native.out, &by_exe.out}) {
        const std::string line = LineWith(*out, std::string(c.file) + ".sig");
        EXPECT_TRUE(Has(line, c.verdict)) << pub << " " << c.file << ": want " << c.verdict << "\n" << *out;
      }
    }
  }
  // Good alone: exit 0.
  r = PackExe({"verify", "--pubkey", win("exe.pub"), win("by_native.bin")});
  EXPECT_EQ(r.code, 0) << r.out;

  // Nothing else was written: no temporary file left beside a signature.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.path()), {}), 4 + 5 + 5);
}

}  // namespace
