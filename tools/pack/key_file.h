// Private key files of publishers, without any cryptography: an ECDSA P-256
// key as its raw numbers (d, X, Y) and the PEM texts OpenSSL writes and
// reads. pack.exe signs with the system's CNG, which takes the raw numbers;
// the key file stays the one the native pack writes, so either tool signs
// with a key the other made.
//
//   written  "-----BEGIN PRIVATE KEY-----": unencrypted PKCS#8 holding a
//            SEC1 ECPrivateKey with the public point, 64 base64 characters
//            a line, as OpenSSL writes it byte for byte
//   read     that, and SEC1 "-----BEGIN EC PRIVATE KEY-----" (named curve
//            P-256, parameters optional). Text before the BEGIN line is
//            skipped, as OpenSSL does (ecparam puts an EC PARAMETERS block
//            there); after the END line only blanks may follow.
//
// Failures are results: false plus a one-line error text; nothing throws.
#pragma once
#include <string>

#include "package/publisher_sig.h"

namespace keyfile {

// Longest key file read; a real one is about 240 bytes.
constexpr size_t kMaxKeyFileBytes = 64 * 1024;

struct P256PrivateKey {
  pubsig::Bytes32 d{};     // the secret scalar, big-endian
  pubsig::PublicKey pub;   // valid only with has_public
  bool has_public = false; // SEC1 and PKCS#8 may leave the point out
};

// The PKCS#8 PEM text of a key (has_public must be set: OpenSSL's files
// always carry the point, and CNG cannot import a key without it).
std::string PrivateKeyPem(const P256PrivateKey& key);

// Reads one private key file. Refused with a text that says why: a key
// with a passphrase (never asked for), a key on another curve or of another
// kind, damaged base64 or DER, bytes after the key, a zero or oversized d.
// The numbers are not checked against each other: that takes curve
// arithmetic, which the signing system does.
bool ParsePrivateKeyPem(const std::string& text, P256PrivateKey* key, std::string* error);

}  // namespace keyfile
