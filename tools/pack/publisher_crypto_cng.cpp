// pubcrypto for pack.exe: the system's CNG does the cryptography, on the
// raw numbers of the key; key_file.cpp turns them into the PEM files the
// native pack (OpenSSL) writes and reads. Hashing and verifying are the
// stub's own (package/publisher_sig_win.cpp), so pack.exe verifies exactly
// as a setup on the same system does.
#include <windows.h>
#include <bcrypt.h>

#include <cstring>
#include <vector>

#include "key_file.h"
#include "package/publisher_sig_win.h"
#include "publisher_crypto.h"
#include "sys/win_handle.h"

namespace pubcrypto {
namespace {

struct AlgTraits {
  using Type = BCRYPT_ALG_HANDLE;
  static Type Invalid() { return nullptr; }
  static void Close(Type h) { BCryptCloseAlgorithmProvider(h, 0); }
};
struct KeyTraits {
  using Type = BCRYPT_KEY_HANDLE;
  static Type Invalid() { return nullptr; }
  static void Close(Type h) { BCryptDestroyKey(h); }
};
using AlgHandle = WinHandle<AlgTraits>;
using KeyHandle = WinHandle<KeyTraits>;

bool Ok(NTSTATUS status) { return status >= 0; }

// The call's status in the error text: CNG has no message table of its own.
bool Failed(std::string* error, const std::string& text, NTSTATUS status) {
  char hex[16];
  wsprintfA(hex, "0x%08lx", static_cast<unsigned long>(status));
  if (error) *error = text + " (CNG status " + hex + ")";
  return false;
}

bool OpenEcdsa(AlgHandle* alg, std::string* error) {
  const NTSTATUS s = BCryptOpenAlgorithmProvider(alg->receive(), BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0);
  if (Ok(s)) return true;
  alg->release();  // a failed open leaves no handle of ours in the slot
  return Failed(error, "this system offers no ECDSA P-256", s);
}

// BCRYPT_ECCKEY_BLOB, then X, Y and (private blobs) d, each 32 bytes.
std::vector<UCHAR> Blob(ULONG magic, const pubsig::PublicKey& pub, const pubsig::Bytes32* d) {
  const BCRYPT_ECCKEY_BLOB header = {magic, 32};
  std::vector<UCHAR> blob(sizeof header + 64 + (d ? 32 : 0));
  std::memcpy(blob.data(), &header, sizeof header);
  std::memcpy(blob.data() + sizeof header, pub.xy.data(), 64);
  if (d) std::memcpy(blob.data() + sizeof header + 64, d->data(), 32);
  return blob;
}

bool Import(const AlgHandle& alg, LPCWSTR type, std::vector<UCHAR> blob, KeyHandle* key, std::string* error) {
  const NTSTATUS s = BCryptImportKeyPair(alg.get(), nullptr, type, key->receive(), blob.data(),
                                         ULONG(blob.size()), 0);
  SecureZeroMemory(blob.data(), blob.size());
  if (Ok(s)) return true;
  key->release();
  return Failed(error, "the system refuses the key", s);
}

// The key file read and handed to CNG.
bool ImportPrivate(const std::string& pem, AlgHandle* alg, KeyHandle* key, pubsig::PublicKey* pub,
                   std::string* error) {
  keyfile::P256PrivateKey parsed;
  if (!keyfile::ParsePrivateKeyPem(pem, &parsed, error)) return false;
  if (!parsed.has_public) {
    if (error)
      *error = "the key file holds no public key, which pack.exe needs (\"openssl pkey -in KEY\" writes "
               "the key with it)";
    return false;
  }
  const bool ok = OpenEcdsa(alg, error) &&
                  Import(*alg, BCRYPT_ECCPRIVATE_BLOB, Blob(BCRYPT_ECDSA_PRIVATE_P256_MAGIC, parsed.pub, &parsed.d),
                         key, error);
  SecureZeroMemory(parsed.d.data(), parsed.d.size());
  *pub = parsed.pub;
  return ok;
}

}  // namespace

bool GenerateKey(std::string* private_pem, pubsig::PublicKey* public_key, std::string* error) {
  AlgHandle alg;
  KeyHandle key;
  if (!OpenEcdsa(&alg, error)) return false;
  NTSTATUS s = BCryptGenerateKeyPair(alg.get(), key.receive(), 256, 0);
  if (!Ok(s)) {
    key.release();
    return Failed(error, "cannot make an ECDSA P-256 key", s);
  }
  if (!Ok(s = BCryptFinalizeKeyPair(key.get(), 0))) return Failed(error, "cannot make an ECDSA P-256 key", s);
  const ULONG want = sizeof(BCRYPT_ECCKEY_BLOB) + 3 * 32;
  std::vector<UCHAR> blob(want);
  ULONG got = 0;
  s = BCryptExportKey(key.get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, blob.data(), want, &got, 0);
  BCRYPT_ECCKEY_BLOB header;
  std::memcpy(&header, blob.data(), sizeof header);
  if (!Ok(s) || got != want || header.dwMagic != BCRYPT_ECDSA_PRIVATE_P256_MAGIC || header.cbKey != 32)
    return Failed(error, "cannot read the new key", s);
  keyfile::P256PrivateKey made;
  std::memcpy(made.pub.xy.data(), blob.data() + sizeof header, 64);
  std::memcpy(made.d.data(), blob.data() + sizeof header + 64, 32);
  made.has_public = true;
  *private_pem = keyfile::PrivateKeyPem(made);
  *public_key = made.pub;
  SecureZeroMemory(blob.data(), blob.size());
  SecureZeroMemory(made.d.data(), made.d.size());
  return true;
}

bool PublicKeyOfPrivate(const std::string& private_pem, pubsig::PublicKey* public_key,
                        std::string* error) {
  AlgHandle alg;
  KeyHandle key;
  return ImportPrivate(private_pem, &alg, &key, public_key, error);
}

bool IsCurvePoint(const pubsig::PublicKey& key) {
  AlgHandle alg;
  KeyHandle handle;
  return OpenEcdsa(&alg, nullptr) &&
         Import(alg, BCRYPT_ECCPUBLIC_BLOB, Blob(BCRYPT_ECDSA_PUBLIC_P256_MAGIC, key, nullptr), &handle, nullptr);
}

bool Sha256File(const std::string& path, pubsig::Bytes32* digest, std::string* error) {
  if (pubsig::Sha256File(path, digest)) return true;
  if (error) *error = path + ": cannot open or read it to compute its SHA-256";
  return false;
}

bool SignDigest(const std::string& private_pem, const pubsig::Bytes32& digest, pubsig::Bytes64* rs,
                std::string* error) {
  AlgHandle alg;
  KeyHandle key;
  pubsig::PublicKey pub;
  if (!ImportPrivate(private_pem, &alg, &key, &pub, error)) return false;
  // ECDSA without padding information: CNG writes r||s, 32 bytes each.
  pubsig::Bytes32 input = digest;
  ULONG got = 0;
  const NTSTATUS s = BCryptSignHash(key.get(), nullptr, input.data(), ULONG(input.size()), rs->data(),
                                    ULONG(rs->size()), &got, 0);
  if (!Ok(s) || got != rs->size()) return Failed(error, "cannot sign", s);
  return true;
}

bool VerifyDigest(const pubsig::PublicKey& key, const pubsig::Bytes32& digest, const pubsig::Bytes64& rs) {
  return pubsig::VerifyDigest(key, digest, rs);
}

bool FileCrypto::Digest(pubsig::Bytes32* digest) { return Sha256File(path_, digest, nullptr); }

}  // namespace pubcrypto
