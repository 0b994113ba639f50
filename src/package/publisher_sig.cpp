/*
 * Encodes and decodes base64 strictly, parses and formats the publisher key and the one-line
 * signature file, and judges a signature. Check runs the cheap text tests in a fixed order before
 * it asks the Crypto object for the file digest and the ECDSA verification, so the verdict names
 * the first thing that failed. VerdictText and FailureMessage turn a verdict into user text. The
 * hex helpers convert a 32-byte digest to and from text.
 */
#include "package/publisher_sig.h"

#include <cstring>

namespace pubsig {
namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives -1 for anything outside the alphabet, '=' included, which DecodeBase64 handles before
// calling this.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

std::string Trimmed(const std::string& text) {
  const char* blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Any decoded length other than N is refused, so a key or signature of the wrong size never
// reaches the array.
template <size_t N>
bool DecodeExactly(const std::string& text, std::array<uint8_t, N>* out) {
  std::string bytes;
  if (!DecodeBase64(text, &bytes) || bytes.size() != N) return false;
  std::memcpy(out->data(), bytes.data(), N);
  return true;
}

template <size_t N>
std::string Encode(const std::array<uint8_t, N>& bytes) {
  return EncodeBase64(std::string(reinterpret_cast<const char*>(bytes.data()), N));
}

// Upper-case digits are refused; an empty string passes, which is why ParseSignature checks the
// length first.
bool IsLowerHex(const std::string& text) {
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

// Empty text decodes to no bytes. Padding is allowed only at positions 2 and 3 of the last quad.
// Example: "QQ==" gives n = 0x410000 and one byte 0x41, while "QR==" leaves 0x1000 in the low bits
// and is refused.
bool DecodeBase64(const std::string& text, std::string* bytes) {
  bytes->clear();
  if (text.size() % 4 != 0) return false;
  bytes->reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      // A digit after padding, or padding anywhere else, is no base64.
      if (pad > 0) return false;
      v[k] = Base64Value(c);
      if (v[k] < 0) return false;
    }
    const uint32_t n = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | v[3];
    // Bits beyond the last byte must be zero, so each byte string has
    // exactly one spelling.
    if ((pad == 1 && (n & 0xFF) != 0) || (pad == 2 && (n & 0xFFFF) != 0)) return false;
    bytes->push_back(char(n >> 16));
    if (pad < 2) bytes->push_back(char(n >> 8 & 0xFF));
    if (pad < 1) bytes->push_back(char(n & 0xFF));
  }
  return true;
}

// Example: one byte 0x41 gives n = 0x410000, spelled "QQ==".
std::string EncodeBase64(const std::string& bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t left = bytes.size() - i;
    uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
    if (left > 1) n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    if (left > 2) n |= uint8_t(bytes[i + 2]);
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += left > 1 ? kAlphabet[n >> 6 & 63] : '=';
    out += left > 2 ? kAlphabet[n & 63] : '=';
  }
  return out;
}

bool ParsePublicKey(const std::string& text, PublicKey* key) {
  // The size cap applies before trimming, so blanks count toward the 200.
  if (text.size() > 200) return false;
  const std::string t = Trimmed(text);
  if (!StartsWith(t, kKeyPrefix)) return false;
  return DecodeExactly(t.substr(std::strlen(kKeyPrefix)), &key->xy);
}

std::string PublicKeyText(const PublicKey& key) { return kKeyPrefix + Encode(key.xy); }

// The first 8 key bytes as 16 lower-case hex digits, the length ParseSignature requires.
std::string KeyId(const PublicKey& key) {
  static const char hex[] = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 8; ++i) {
    id += hex[key.xy[i] >> 4];
    id += hex[key.xy[i] & 15];
  }
  return id;
}

bool ParseSignature(const std::string& text, Signature* sig) {
  if (text.size() > kSigFileMaxBytes) return false;
  std::string line = text;
  // Removes at most one trailing LF and then one CR, so a line ending in CR LF or LF is accepted.
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!StartsWith(line, kSigPrefix)) return false;
  const size_t id_at = std::strlen(kSigPrefix);
  const size_t colon = line.find(':', id_at);
  // The key id is the exact 16 characters between the prefix and the first colon after it.
  if (colon == std::string::npos || colon - id_at != 16) return false;
  sig->key_id = line.substr(id_at, 16);
  if (!IsLowerHex(sig->key_id)) return false;
  return DecodeExactly(line.substr(colon + 1), &sig->rs);
}

std::string SignatureText(const PublicKey& key, const Bytes64& rs) {
  return kSigPrefix + KeyId(key) + ":" + Encode(rs) + "\n";
}

std::string VerdictText(Verdict verdict, const std::string& file_name) {
  const std::string sig = file_name + kSigSuffix;
  switch (verdict) {
    case Verdict::kGood: return "signature good: " + sig;
    case Verdict::kBadKey: return "signature check failed: the publisher key in this package is damaged";
    case Verdict::kUnsupported:
      return "signature check failed: this system offers no ECDSA P-256 to check " + sig;
    case Verdict::kMissing: return "signature check failed: " + sig + " is missing";
    case Verdict::kMalformed: return "signature check failed: " + sig + " is no signature";
    case Verdict::kOtherKey: return "signature check failed: " + sig + " was made with another key";
    // Only this verdict names the data file itself; the others name the signature file.
    case Verdict::kUnreadable: return "signature check failed: " + file_name + " cannot be read";
    case Verdict::kMismatch:
      return "signature check failed: " + sig + " does not match " + file_name;
  }
  return "signature check failed";
}

std::string FailureMessage(Verdict verdict, const std::string& shown) {
  if (verdict == Verdict::kUnsupported)
    return "This system cannot check the publisher's signature (no ECDSA P-256), so the file "
           "was not used.<P><P>" + shown;
  return "Bad Publisher Signature!<P><P>" + shown;
}

// Key parsing comes first, so a damaged key is reported even without a signature. The digest is
// computed only after the signature parses and its key id matches.
Verdict Check(const std::string& key_text, bool sig_found, const std::string& sig_text,
              Crypto& crypto) {
  PublicKey key;
  if (!ParsePublicKey(key_text, &key)) return Verdict::kBadKey;
  if (!crypto.EcdsaP256Available()) return Verdict::kUnsupported;
  if (!sig_found) return Verdict::kMissing;
  Signature sig;
  if (!ParseSignature(sig_text, &sig)) return Verdict::kMalformed;
  if (sig.key_id != KeyId(key)) return Verdict::kOtherKey;
  Bytes32 digest;
  if (!crypto.Digest(&digest)) return Verdict::kUnreadable;
  return crypto.Verify(key, digest, sig.rs) ? Verdict::kGood : Verdict::kMismatch;
}

// Accepts upper- and lower-case hex; Sha256Hex writes lower case, so a round trip normalises the
// case.
bool ParseSha256Hex(const std::string& text, Bytes32* digest) {
  if (text.size() != 2 * digest->size()) return false;
  const auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < digest->size(); ++i) {
    const int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    (*digest)[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

std::string Sha256Hex(const Bytes32& digest) {
  static const char hex[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : digest) {
    text += hex[b >> 4];
    text += hex[b & 15];
  }
  return text;
}

}  // namespace pubsig
