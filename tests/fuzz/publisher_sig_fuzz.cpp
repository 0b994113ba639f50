// Publisher signature texts: a NAME.sig fetched from the update server and
// the key text of a package, both hostile. The whole input goes to each
// parser; cut at its first line end it is also a key text and a .sig for the
// order of checks.
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "package/publisher_sig.h"

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool IsLowerHex(const std::string& s) {
  for (char c : s)
    if (HexDigit(c) < 0) return false;
  return true;
}

std::string Trimmed(const std::string& text) {
  const char* blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Answers as told and counts what the check asked for.
class Crypto : public pubsig::Crypto {
 public:
  Crypto(bool available, bool readable) : available_(available), readable_(readable) {}
  bool EcdsaP256Available() override { return available_; }
  bool Digest(pubsig::Bytes32* digest) override {
    ++digests;
    digest->fill(0x5A);
    return readable_;
  }
  bool Verify(const pubsig::PublicKey&, const pubsig::Bytes32&, const pubsig::Bytes64&) override {
    ++verifies;
    return true;
  }
  int digests = 0, verifies = 0;

 private:
  bool available_, readable_;
};

void CheckBase64(const std::string& in) {
  std::string bytes;
  if (pubsig::DecodeBase64(in, &bytes)) {
    // One spelling per byte string: what decodes encodes back the same.
    FUZZ_CHECK(pubsig::EncodeBase64(bytes) == in, "decoded base64 does not encode back");
    FUZZ_CHECK(bytes.size() <= in.size() / 4 * 3, "more bytes than base64 carries");
  }
  std::string back;
  FUZZ_CHECK(pubsig::DecodeBase64(pubsig::EncodeBase64(in), &back) && back == in,
             "encoded bytes do not decode back");
}

void CheckKey(const std::string& in) {
  pubsig::PublicKey key;
  if (!pubsig::ParsePublicKey(in, &key)) return;
  const std::string text = pubsig::PublicKeyText(key);
  FUZZ_CHECK(text == Trimmed(in), "an accepted key is not its own text form");
  pubsig::PublicKey again;
  FUZZ_CHECK(pubsig::ParsePublicKey(text, &again) && again.xy == key.xy, "key text round trip");
  FUZZ_CHECK(pubsig::KeyId(key).size() == 16 && IsLowerHex(pubsig::KeyId(key)), "key id form");
}

void CheckSignature(const std::string& in) {
  pubsig::Signature sig;
  if (!pubsig::ParseSignature(in, &sig)) return;
  FUZZ_CHECK(sig.key_id.size() == 16 && IsLowerHex(sig.key_id), "key id form");
  // A key whose X begins with the id writes the same line again.
  pubsig::PublicKey key;
  for (size_t i = 0; i < 8; ++i)
    key.xy[i] = uint8_t(HexDigit(sig.key_id[2 * i]) << 4 | HexDigit(sig.key_id[2 * i + 1]));
  const std::string line = pubsig::SignatureText(key, sig.rs);
  FUZZ_CHECK(line.substr(0, line.size() - 1) == in.substr(0, line.size() - 1),
             "an accepted line is not its own text form");
  pubsig::Signature again;
  FUZZ_CHECK(pubsig::ParseSignature(line, &again) && again.key_id == sig.key_id && again.rs == sig.rs,
             "signature line round trip");
  // Only a line end may follow.
  const std::string rest = in.substr(line.size() - 1);
  FUZZ_CHECK(rest.empty() || rest == "\n" || rest == "\r\n" || rest == "\r", "text after the line");
}

void CheckOrder(const std::string& key_text, const std::string& sig_text) {
  for (int mode = 0; mode < 8; ++mode) {
    const bool available = mode & 1, readable = mode & 2, found = mode & 4;
    Crypto crypto(available, readable);
    const pubsig::Verdict v = pubsig::Check(key_text, found, sig_text, crypto);
    pubsig::PublicKey key;
    pubsig::Signature sig;
    const bool key_ok = pubsig::ParsePublicKey(key_text, &key);
    const bool sig_ok = pubsig::ParseSignature(sig_text, &sig);
    pubsig::Verdict want;
    if (!key_ok) want = pubsig::Verdict::kBadKey;
    else if (!available) want = pubsig::Verdict::kUnsupported;
    else if (!found) want = pubsig::Verdict::kMissing;
    else if (!sig_ok) want = pubsig::Verdict::kMalformed;
    else if (sig.key_id != pubsig::KeyId(key)) want = pubsig::Verdict::kOtherKey;
    else if (!readable) want = pubsig::Verdict::kUnreadable;
    else want = pubsig::Verdict::kGood;
    FUZZ_CHECK(v == want, "checks out of order");
    // The file is hashed only for a signature line made with this key.
    FUZZ_CHECK(crypto.digests == (v == pubsig::Verdict::kGood || v == pubsig::Verdict::kUnreadable),
               "file hashed when it needed not be");
    FUZZ_CHECK(crypto.verifies == (v == pubsig::Verdict::kGood), "verified without a digest");
    FUZZ_CHECK(!pubsig::VerdictText(v, "f").empty(), "no verdict text");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  CheckBase64(in);
  CheckKey(in);
  CheckSignature(in);
  const auto parts = fuzz::Split(data, size, '\n', 2);
  CheckOrder(parts[0], parts[1]);
  return 0;
}
