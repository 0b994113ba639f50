#include "key_file.h"

#include <cstring>

namespace keyfile {
namespace {

// Object identifiers, as their DER contents.
const char kOidEcPublicKey[] = "\x2a\x86\x48\xce\x3d\x02\x01";     // 1.2.840.10045.2.1
const char kOidPrime256v1[] = "\x2a\x86\x48\xce\x3d\x03\x01\x07";  // 1.2.840.10045.3.1.7

constexpr unsigned char kSequence = 0x30, kInteger = 0x02, kOctetString = 0x04, kBitString = 0x03,
                        kOid = 0x06, kParamsTag = 0xa0, kPublicTag = 0xa1;

const char kPassphrase[] =
    "the key has a passphrase; pack reads only unencrypted keys (openssl pkcs8 -topk8 -nocrypt "
    "writes one)";
const char kNotP256[] = "not an ECDSA P-256 key";
const char kDamaged[] = "damaged private key (its DER structure does not hold together)";

bool Fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

// ---- writing ---------------------------------------------------------------

std::string Tlv(unsigned char tag, const std::string& content) {
  std::string out(1, char(tag));
  const size_t n = content.size();
  if (n < 0x80) {
    out += char(n);
  } else if (n < 0x100) {
    out += '\x81';
    out += char(n);
  } else {
    out += '\x82';
    out += char(n >> 8);
    out += char(n & 0xff);
  }
  return out + content;
}

std::string Oid(const char* der, size_t size) { return Tlv(kOid, std::string(der, size)); }

template <size_t N>
std::string Bytes(const std::array<uint8_t, N>& a) {
  return std::string(reinterpret_cast<const char*>(a.data()), N);
}

// ---- reading ---------------------------------------------------------------

// One DER element after another from a byte range; every length is checked
// against what is left, so no read leaves the range.
class Der {
 public:
  explicit Der(const std::string& bytes) : p_(bytes.data()), end_(bytes.data() + bytes.size()) {}
  Der(const char* p, size_t n) : p_(p), end_(p + n) {}
  bool AtEnd() const { return p_ == end_; }
  bool Peek(unsigned char tag) const { return p_ != end_ && static_cast<unsigned char>(*p_) == tag; }
  // The next element, which must carry tag: its contents.
  bool Next(unsigned char tag, Der* contents) {
    if (!Peek(tag) || end_ - p_ < 2) return false;
    const unsigned char* q = reinterpret_cast<const unsigned char*>(p_) + 1;
    size_t left = size_t(end_ - p_) - 2;
    size_t n = *q++;
    if (n == 0x81 || n == 0x82) {
      const size_t bytes = n - 0x80;
      if (left < bytes) return false;
      n = 0;
      for (size_t i = 0; i < bytes; ++i) n = n << 8 | *q++;
      left -= bytes;
      // DER: the shortest length form only.
      if (n < 0x80 || (bytes == 2 && n < 0x100)) return false;
    } else if (n >= 0x80) {
      return false;  // indefinite or longer than any key
    }
    if (n > left) return false;
    *contents = Der(reinterpret_cast<const char*>(q), n);
    p_ = reinterpret_cast<const char*>(q) + n;
    return true;
  }
  bool NextEquals(unsigned char tag, const char* der, size_t size) {
    Der c(nullptr, 0);
    return Next(tag, &c) && c.Is(der, size);
  }
  bool Is(const char* der, size_t size) const {
    return size_t(end_ - p_) == size && std::memcmp(p_, der, size) == 0;
  }
  const char* data() const { return p_; }
  size_t size() const { return size_t(end_ - p_); }

 private:
  const char* p_;
  const char* end_;
};

bool IsP256Oid(const Der& oid) { return oid.Is(kOidPrime256v1, sizeof kOidPrime256v1 - 1); }

// SEC1 ECPrivateKey: SEQUENCE { INTEGER 1, OCTET STRING d, [0] curve OPTIONAL,
// [1] BIT STRING point OPTIONAL }. curve_known: the PKCS#8 wrapper named it.
bool ParseEcPrivateKey(Der der, bool curve_known, P256PrivateKey* key, std::string* error) {
  Der seq(nullptr, 0), d(nullptr, 0);
  if (!der.Next(kSequence, &seq) || !der.AtEnd()) return Fail(error, kDamaged);
  if (!seq.NextEquals(kInteger, "\x01", 1) || !seq.Next(kOctetString, &d)) return Fail(error, kDamaged);
  if (seq.Peek(kParamsTag)) {
    Der params(nullptr, 0), oid(nullptr, 0);
    if (!seq.Next(kParamsTag, &params) || !params.Next(kOid, &oid) || !params.AtEnd())
      return Fail(error, std::string(kNotP256) + " (its curve is not named)");
    if (!IsP256Oid(oid)) return Fail(error, kNotP256);
    curve_known = true;
  }
  if (!curve_known) return Fail(error, "the key does not name its curve");
  // RFC 5915 wants d at the full 32 bytes; shorter ones are left-padded.
  if (d.size() == 0 || d.size() > 32) return Fail(error, kDamaged);
  key->d.fill(0);
  std::memcpy(key->d.data() + 32 - d.size(), d.data(), d.size());
  if (key->d == pubsig::Bytes32{}) return Fail(error, "the private key is zero");
  key->has_public = false;
  if (seq.Peek(kPublicTag)) {
    Der wrapped(nullptr, 0), bits(nullptr, 0);
    if (!seq.Next(kPublicTag, &wrapped) || !wrapped.Next(kBitString, &bits) || !wrapped.AtEnd())
      return Fail(error, kDamaged);
    // No unused bits, then the uncompressed point 04 || X || Y.
    if (bits.size() != 66 || bits.data()[0] != 0 || bits.data()[1] != 0x04)
      return Fail(error, "the key's public point is not an uncompressed P-256 point");
    std::memcpy(key->pub.xy.data(), bits.data() + 2, 64);
    key->has_public = true;
  }
  return seq.AtEnd() || Fail(error, kDamaged);
}

// PKCS#8 PrivateKeyInfo / OneAsymmetricKey: SEQUENCE { INTEGER 0 or 1,
// SEQUENCE { OID ecPublicKey, OID curve }, OCTET STRING ECPrivateKey,
// [0] attributes OPTIONAL, [1] public key OPTIONAL }.
bool ParsePkcs8(Der der, P256PrivateKey* key, std::string* error) {
  Der seq(nullptr, 0), alg(nullptr, 0), kind(nullptr, 0), curve(nullptr, 0), inner(nullptr, 0);
  if (!der.Next(kSequence, &seq) || !der.AtEnd()) return Fail(error, kDamaged);
  if (!seq.NextEquals(kInteger, "\x00", 1) && !seq.NextEquals(kInteger, "\x01", 1))
    return Fail(error, kDamaged);
  if (!seq.Next(kSequence, &alg) || !alg.Next(kOid, &kind)) return Fail(error, kDamaged);
  if (!kind.Is(kOidEcPublicKey, sizeof kOidEcPublicKey - 1)) return Fail(error, kNotP256);
  // A curve given by explicit parameters instead of its name is refused too.
  if (!alg.Next(kOid, &curve) || !alg.AtEnd() || !IsP256Oid(curve)) return Fail(error, kNotP256);
  if (!seq.Next(kOctetString, &inner)) return Fail(error, kDamaged);
  // Attributes and a second copy of the public key carry nothing we need.
  Der skipped(nullptr, 0);
  if (seq.Peek(0xa0) && !seq.Next(0xa0, &skipped)) return Fail(error, kDamaged);
  if (seq.Peek(0x81) && !seq.Next(0x81, &skipped)) return Fail(error, kDamaged);
  if (!seq.AtEnd()) return Fail(error, kDamaged);
  return ParseEcPrivateKey(inner, true, key, error);
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string PrivateKeyPem(const P256PrivateKey& key) {
  const std::string point = std::string("\x00\x04", 2) + Bytes(key.pub.xy);
  const std::string ec = Tlv(kSequence, Tlv(kInteger, "\x01") + Tlv(kOctetString, Bytes(key.d)) +
                                            Tlv(kPublicTag, Tlv(kBitString, point)));
  const std::string alg = Tlv(kSequence, Oid(kOidEcPublicKey, sizeof kOidEcPublicKey - 1) +
                                             Oid(kOidPrime256v1, sizeof kOidPrime256v1 - 1));
  const std::string der =
      Tlv(kSequence, Tlv(kInteger, std::string(1, '\0')) + alg + Tlv(kOctetString, ec));
  const std::string b64 = pubsig::EncodeBase64(der);
  std::string pem = "-----BEGIN PRIVATE KEY-----\n";
  for (size_t at = 0; at < b64.size(); at += 64) pem += b64.substr(at, 64) + "\n";
  return pem + "-----END PRIVATE KEY-----\n";
}

bool ParsePrivateKeyPem(const std::string& text, P256PrivateKey* key, std::string* error) {
  if (text.size() > kMaxKeyFileBytes) return Fail(error, "too large for a key file");
  struct Kind {
    const char* label;
    bool pkcs8;
  } const kinds[] = {{"PRIVATE KEY", true}, {"EC PRIVATE KEY", false}, {"ENCRYPTED PRIVATE KEY", true}};
  // The first BEGIN line of a private key; other blocks before it are skipped.
  size_t begin = std::string::npos;
  const Kind* kind = nullptr;
  for (const Kind& k : kinds) {
    const std::string line = std::string("-----BEGIN ") + k.label + "-----";
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
      if (at != 0 && text[at - 1] != '\n') continue;
      if (at < begin) {
        begin = at;
        kind = &k;
      }
      break;
    }
  }
  if (!kind) return Fail(error, "not a PEM private key (no BEGIN PRIVATE KEY line)");
  if (std::strcmp(kind->label, "ENCRYPTED PRIVATE KEY") == 0) return Fail(error, kPassphrase);
  const std::string end_line = std::string("-----END ") + kind->label + "-----";
  const size_t body = text.find('\n', begin);
  const size_t end = body == std::string::npos ? body : text.find(end_line, body);
  if (end == std::string::npos || text[end - 1] != '\n')
    return Fail(error, std::string("not a PEM private key (no END ") + kind->label + " line)");
  for (size_t i = end + end_line.size(); i < text.size(); ++i)
    if (!IsBlank(text[i])) return Fail(error, "text after the key's END line");
  // The base64 lines; the headers of an old-style encrypted key say so.
  std::string b64;
  for (size_t at = body + 1; at < end;) {
    size_t eol = text.find('\n', at);
    std::string line = text.substr(at, eol - at);
    at = eol + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find(':') != std::string::npos) {
      if (line.find("ENCRYPTED") != std::string::npos) return Fail(error, kPassphrase);
      return Fail(error, "not a PEM private key (unknown header \"" + line.substr(0, 40) + "\")");
    }
    b64 += line;
  }
  std::string der;
  if (!pubsig::DecodeBase64(b64, &der)) return Fail(error, "not a PEM private key (damaged base64)");
  P256PrivateKey got;
  const Der whole(der);
  if (!(kind->pkcs8 ? ParsePkcs8(whole, &got, error) : ParseEcPrivateKey(whole, false, &got, error)))
    return false;
  *key = got;
  return true;
}

}  // namespace keyfile
