// The publisher signature commands of pack: keygen, sign and verify, the
// same in the native pack and pack.exe; the cryptography comes from
// publisher_crypto.h (OpenSSL or CNG) and the file writes from out_file.h.
// Each returns the process exit code: 0 done, 1 failed, 2 usage error.
#pragma once
#include <string>

#include "package/publisher_sig.h"

namespace signcmd {

int Keygen(int argc, char** argv);
int Sign(int argc, char** argv);
int Verify(int argc, char** argv);

// Why a well-formed key could still never verify a signature; empty when it
// can (or, under Wine, when the system cannot tell).
std::string KeyProblem(const pubsig::PublicKey& key);

// A private key file read for signing: its PEM text and public key. False
// with an error text naming the file when it cannot be read, is no key this
// build signs with, or its public key is not that of its private key.
bool ReadPrivateKey(const std::string& path, std::string* pem, pubsig::PublicKey* pub, std::string* error);

// SHA-256 of a whole file; false with an error text naming the file.
bool FileSha256(const std::string& path, pubsig::Bytes32* digest, std::string* error);

}  // namespace signcmd
