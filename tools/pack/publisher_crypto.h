// Making and checking publisher signatures (see package/publisher_sig.h for
// the text forms): the cryptography the pack commands need, from OpenSSL's
// libcrypto in the native pack (publisher_crypto.cpp) and from the system's
// CNG in pack.exe (publisher_crypto_cng.cpp). Both read and write the same
// key files (unencrypted PKCS#8 PEM, SEC1 read too).
//
// Failures are results: false plus a one-line error text; nothing throws.
#pragma once
#include <string>

#include "package/publisher_sig.h"

namespace pubcrypto {

// A new ECDSA P-256 key: the private key as unencrypted PKCS#8 PEM, and its
// public half.
bool GenerateKey(std::string* private_pem, pubsig::PublicKey* public_key, std::string* error);

// The public half of a PEM private key; false unless the text holds an
// unencrypted EC key on P-256 (a key with a passphrase is refused, never
// asked for).
bool PublicKeyOfPrivate(const std::string& private_pem, pubsig::PublicKey* public_key,
                        std::string* error);

// True when X||Y is a point on P-256: a key that is not can never verify,
// so a package carrying it would refuse every update. (With CNG: when the
// system takes the key, which Windows checks and Wine does not.)
bool IsCurvePoint(const pubsig::PublicKey& key);

// SHA-256 of a whole file, read in pieces; false when it cannot be read to
// its end.
bool Sha256File(const std::string& path, pubsig::Bytes32* digest, std::string* error);

// The ECDSA signature of a SHA-256 digest as r||s (32 + 32 bytes,
// big-endian, left-padded with zeros).
bool SignDigest(const std::string& private_pem, const pubsig::Bytes32& digest, pubsig::Bytes64* rs,
                std::string* error);

// A DER ECDSA-Sig-Value (SEQUENCE of INTEGER r, s) as r||s; false when it
// is not one, or r or s does not fit 32 bytes. OpenSSL build only: CNG
// gives r||s itself.
bool RawFromDer(const std::string& der, pubsig::Bytes64* rs);

// The ECDSA P-256 check of a digest; false for a bad signature, and for a
// key that is not a curve point.
bool VerifyDigest(const pubsig::PublicKey& key, const pubsig::Bytes32& digest,
                  const pubsig::Bytes64& rs);

// pubsig::Crypto for one file on disk.
class FileCrypto : public pubsig::Crypto {
 public:
  explicit FileCrypto(std::string path) : path_(std::move(path)) {}
  bool EcdsaP256Available() override { return true; }
  bool Digest(pubsig::Bytes32* digest) override;
  bool Verify(const pubsig::PublicKey& key, const pubsig::Bytes32& digest,
              const pubsig::Bytes64& rs) override {
    return pubcrypto::VerifyDigest(key, digest, rs);
  }

 private:
  std::string path_;
};

}  // namespace pubcrypto
