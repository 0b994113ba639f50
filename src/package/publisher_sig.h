// Publisher signatures: the text forms of a publisher's public key and of a
// detached signature file, and the order of checks that decides whether a
// file may be used. The cryptography itself comes from outside (the
// system's CNG in the product, OpenSSL in the native builder), so this part
// is plain text handling that a table can test.
//
//   public key   "ecdsa-p256:" + base64 of X||Y (2 x 32 bytes, big-endian)
//   NAME.sig     "ecdsa-p256-sha256:" + key id + ":" + base64 of r||s
//                (2 x 32 bytes), one line, over SHA-256 of the whole file
//   key id       16 hex digits: the first 8 bytes of X; it only tells a
//                signature made with another key from a damaged one
#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace pubsig {

using Bytes32 = std::array<uint8_t, 32>;
using Bytes64 = std::array<uint8_t, 64>;

constexpr char kKeyPrefix[] = "ecdsa-p256:";
constexpr char kSigPrefix[] = "ecdsa-p256-sha256:";
// How much of a NAME.sig is read; a real one is about 125 bytes.
constexpr uint64_t kSigFileMaxBytes = 1024;
constexpr char kSigSuffix[] = ".sig";

struct PublicKey {
  Bytes64 xy{};  // X then Y
};

struct Signature {
  std::string key_id;  // 16 lowercase hex digits
  Bytes64 rs{};        // r then s
};

// Strict base64 (RFC 4648 alphabet, padding required, no blanks, canonical
// trailing bits); false on anything else.
bool DecodeBase64(const std::string& text, std::string* bytes);
std::string EncodeBase64(const std::string& bytes);

// The key text with surrounding blanks and line ends allowed; false when it
// is not exactly one key of the form above.
bool ParsePublicKey(const std::string& text, PublicKey* key);
std::string PublicKeyText(const PublicKey& key);
std::string KeyId(const PublicKey& key);

// One signature line, optionally ended by "\n" or "\r\n"; false for
// anything longer than kSigFileMaxBytes, a second line, or a bad field.
bool ParseSignature(const std::string& text, Signature* sig);
std::string SignatureText(const PublicKey& key, const Bytes64& rs);

// A SHA-256 as 64 hex digits (either case when read; written in lower case),
// the form in which an offer binds itself to its file. False for anything
// else, blanks included.
bool ParseSha256Hex(const std::string& text, Bytes32* digest);
std::string Sha256Hex(const Bytes32& digest);

// What decided about one file.
enum class Verdict {
  kGood,
  kBadKey,       // the package's own key text is damaged: nothing can pass
  kUnsupported,  // the system has no ECDSA P-256
  kMissing,      // no NAME.sig was found
  kMalformed,    // NAME.sig is not a signature line
  kOtherKey,     // made with another publisher's key
  kUnreadable,   // the file itself could not be read for hashing
  kMismatch,     // the signature does not fit this file
};

// The line the trace and the debug channel get, e.g.
// "signature check failed: NAME.sig was made with another key".
std::string VerdictText(Verdict verdict, const std::string& file_name);

// What the user is shown when a file fails its check (shown: the address
// or path of the file). A system without ECDSA is told apart, since no
// signature could have passed there.
std::string FailureMessage(Verdict verdict, const std::string& shown);

// The checks that need cryptography, carried out by the caller's system.
class Crypto {
 public:
  virtual ~Crypto() = default;
  virtual bool EcdsaP256Available() = 0;
  // SHA-256 of the file being checked; false when it cannot be read.
  virtual bool Digest(Bytes32* digest) = 0;
  virtual bool Verify(const PublicKey& key, const Bytes32& digest, const Bytes64& rs) = 0;
};

// The checks in order, cheapest and most telling first; the file is hashed
// only once its signature line has passed. sig_found: NAME.sig was fetched
// (sig_text then holds at most kSigFileMaxBytes + 1 of its bytes).
Verdict Check(const std::string& key_text, bool sig_found, const std::string& sig_text,
              Crypto& crypto);

}  // namespace pubsig
