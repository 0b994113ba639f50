/*
 * Wraps OpenSSL's EVP interface for ECDSA P-256 over SHA-256: making a key, getting its public
 * point, hashing a file, signing a digest and verifying one. Private keys travel as unencrypted
 * PEM text, public keys as 64 raw bytes X then Y, and signatures as 64 raw bytes r then s.
 * Signatures are converted to and from DER, the form OpenSSL signs and verifies. Failing calls
 * fill an optional error string, adding OpenSSL's last reason and emptying its error queue. The
 * unique_ptr aliases free every OpenSSL object on each return path.
 */
#include "publisher_crypto.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/params.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace pubcrypto {

namespace {

// Lets unique_ptr call the matching OpenSSL free function, so early returns cannot leak.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using PKeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using Bn = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using EcSig = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>>;
// BIO_free returns int, so it cannot be the Deleter's void-returning Free argument directly.
void FreeBio(BIO* b) { BIO_free(b); }
using Bio = std::unique_ptr<BIO, Deleter<BIO, FreeBio>>;

constexpr char kGroup[] = "prime256v1";  // OpenSSL's name of P-256

// OpenSSL's own reason, for the error text; its queue is emptied so the
// next failure does not report an old one.
std::string OpensslReason() {
  const unsigned long e = ERR_peek_last_error();
  ERR_clear_error();
  if (!e) return "";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return std::string(" (") + buf + ")";
}

// Always returns false, so callers can fail with one `return SetError(...)`; the queue is emptied
// even when error is null.
bool SetError(std::string* error, const std::string& text) {
  const std::string reason = OpensslReason();
  if (error) *error = text + reason;
  return false;
}

// Never prompt for a passphrase: a signing run must not wait at a terminal.
int NoPassphrase(char*, int, int, void*) { return -1; }

// Checks the key type first, then maps the group's short name to a NID; a failed name read counts
// as not P-256.
bool IsP256(const EVP_PKEY* key) {
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) return false;
  char name[64];
  size_t len = 0;
  if (!EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, name, sizeof name, &len))
    return false;
  return OBJ_sn2nid(name) == NID_X9_62_prime256v1;
}

// Writes X then Y, each left-padded with zeros to 32 bytes: an X with 31 significant bytes gets
// one leading zero. BN_bn2binpad gives -1 for a number needing more than 32 bytes.
bool PublicOf(const EVP_PKEY* key, pubsig::PublicKey* out) {
  BIGNUM* x = nullptr;
  BIGNUM* y = nullptr;
  const bool got = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_X, &x) &&
                   EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_Y, &y);
  // Takes ownership before testing got, so X is still freed when only Y could not be fetched.
  Bn bx(x), by(y);
  return got && BN_bn2binpad(x, out->xy.data(), 32) == 32 &&
         BN_bn2binpad(y, out->xy.data() + 32, 32) == 32;
}

PKey ReadPrivate(const std::string& pem, std::string* error) {
  // The memory BIO reads pem's bytes in place, so pem must outlive it, which holds within this
  // call.
  Bio bio(BIO_new_mem_buf(pem.data(), int(pem.size())));
  PKey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassphrase, nullptr) : nullptr);
  if (!key) {
    SetError(error, "not a PEM private key (keys with a passphrase are not read)");
    return nullptr;
  }
  if (!IsP256(key.get())) {
    SetError(error, "not an ECDSA P-256 key");
    return nullptr;
  }
  return key;
}

// The key as OpenSSL takes it: the uncompressed point 04 || X || Y. Loading
// checks that the point lies on the curve.
PKey ReadPublic(const pubsig::PublicKey& key) {
  unsigned char point[65];
  point[0] = 0x04;
  std::memcpy(point + 1, key.xy.data(), 64);
  // The param constructor takes a non-const char*, hence the writable copy; length 0 lets OpenSSL
  // measure up to the terminator.
  char group[sizeof kGroup];
  std::memcpy(group, kGroup, sizeof kGroup);
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point),
      OSSL_PARAM_construct_end()};
  PKeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* out = nullptr;
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(ctx.get(), &out, EVP_PKEY_PUBLIC_KEY, params) <= 0) {
    // A point off the curve leaves errors queued; clearing them keeps a later SetError from
    // reporting them.
    ERR_clear_error();
    return nullptr;
  }
  return PKey(out);
}

// Reads r from the first 32 bytes and s from the last 32, both big-endian, and returns an empty
// string on any failure.
std::string DerFromRaw(const pubsig::Bytes64& rs) {
  EcSig sig(ECDSA_SIG_new());
  BIGNUM* r = BN_bin2bn(rs.data(), 32, nullptr);
  BIGNUM* s = BN_bin2bn(rs.data() + 32, 32, nullptr);
  // ECDSA_SIG_set0 takes r and s only on success, so on failure they are freed here.
  if (!sig || !r || !s || !ECDSA_SIG_set0(sig.get(), r, s)) {
    BN_free(r);
    BN_free(s);
    return "";
  }
  unsigned char* der = nullptr;
  const int len = i2d_ECDSA_SIG(sig.get(), &der);
  if (len <= 0) return "";
  std::string out(reinterpret_cast<char*>(der), size_t(len));
  OPENSSL_free(der);
  return out;
}

}  // namespace

bool GenerateKey(std::string* private_pem, pubsig::PublicKey* public_key, std::string* error) {
  PKeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* raw = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_group_name(ctx.get(), kGroup) <= 0 || EVP_PKEY_keygen(ctx.get(), &raw) <= 0)
    return SetError(error, "cannot make an ECDSA P-256 key");
  PKey key(raw);
  Bio bio(BIO_new(BIO_s_mem()));
  // Null cipher and passphrase write the key unencrypted, the only form ReadPrivate accepts.
  if (!bio || !PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr))
    return SetError(error, "cannot write the key as PEM");
  char* data = nullptr;
  // data points into the BIO's own memory, so it is copied into private_pem before bio is freed.
  const long len = BIO_get_mem_data(bio.get(), &data);
  if (len <= 0 || !PublicOf(key.get(), public_key)) return SetError(error, "cannot read the new key");
  private_pem->assign(data, size_t(len));
  return true;
}

bool PublicKeyOfPrivate(const std::string& private_pem, pubsig::PublicKey* public_key,
                        std::string* error) {
  PKey key = ReadPrivate(private_pem, error);
  // ReadPrivate already set the error when key is null; true only when the key is read and its
  // point extracted.
  return key && (PublicOf(key.get(), public_key) || SetError(error, "cannot read the public key"));
}

bool IsCurvePoint(const pubsig::PublicKey& key) { return ReadPublic(key) != nullptr; }

bool Sha256File(const std::string& path, pubsig::Bytes32* digest, std::string* error) {
  // fclose as deleter closes the file on every return.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!f) {
    if (error) *error = path + ": cannot open: " + std::strerror(errno);
    return false;
  }
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || !EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr))
    return SetError(error, "SHA-256 is not available");
  std::unique_ptr<char[]> buf(new char[256 * 1024]);
  size_t got;
  // The loop stops at end of file or on a read error; ferror below tells the two apart.
  while ((got = std::fread(buf.get(), 1, 256 * 1024, f.get())) > 0)
    if (!EVP_DigestUpdate(ctx.get(), buf.get(), got)) return SetError(error, "SHA-256 failed");
  if (std::ferror(f.get())) {
    // A read error has no OpenSSL reason, so the text is set directly.
    if (error) *error = path + ": read error";
    return false;
  }
  unsigned int len = 0;
  if (!EVP_DigestFinal_ex(ctx.get(), digest->data(), &len) || len != 32)
    return SetError(error, "SHA-256 failed");
  return true;
}

// The digest is signed as given, not hashed again; set_signature_md only tells OpenSSL which hash
// made it.
bool SignDigest(const std::string& private_pem, const pubsig::Bytes32& digest, pubsig::Bytes64* rs,
                std::string* error) {
  PKey key = ReadPrivate(private_pem, error);
  if (!key) return false;
  PKeyCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  size_t len = 0;
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) <= 0 ||
      EVP_PKEY_sign(ctx.get(), nullptr, &len, digest.data(), digest.size()) <= 0)
    return SetError(error, "cannot sign");
  std::string der(len, '\0');
  if (EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(&der[0]), &len, digest.data(),
                    digest.size()) <= 0)
    return SetError(error, "cannot sign");
  der.resize(len);
  if (!RawFromDer(der, rs)) return SetError(error, "OpenSSL gave a signature of unexpected form");
  return true;
}

bool RawFromDer(const std::string& der, pubsig::Bytes64* rs) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  // d2i advances p past the bytes it parsed, which the check below compares with the buffer's end.
  EcSig sig(d2i_ECDSA_SIG(nullptr, &p, long(der.size())));
  // Trailing bytes after the SEQUENCE are no part of a signature.
  if (!sig || p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    ERR_clear_error();
    return false;
  }
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  ECDSA_SIG_get0(sig.get(), &r, &s);
  // Negative or wider-than-32-byte values are rejected; a DER integer with a leading zero sign
  // byte still fits, since BIGNUM drops it.
  return !BN_is_negative(r) && !BN_is_negative(s) && BN_bn2binpad(r, rs->data(), 32) == 32 &&
         BN_bn2binpad(s, rs->data() + 32, 32) == 32;
}

// Gives only a bool and no error text: a bad point, an unbuildable DER or a wrong signature all
// return false.
bool VerifyDigest(const pubsig::PublicKey& key, const pubsig::Bytes32& digest,
                  const pubsig::Bytes64& rs) {
  PKey pkey = ReadPublic(key);
  const std::string der = DerFromRaw(rs);
  if (!pkey || der.empty()) return false;
  PKeyCtx ctx(EVP_PKEY_CTX_new(pkey.get(), nullptr));
  // Compared with 1 because EVP_PKEY_verify returns 0 for a mismatch and a negative value for
  // errors.
  const bool good = ctx && EVP_PKEY_verify_init(ctx.get()) > 0 &&
                    EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) > 0 &&
                    EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char*>(der.data()),
                                    der.size(), digest.data(), digest.size()) == 1;
  // A rejected signature leaves errors queued; clearing them keeps the next OpensslReason from
  // reporting them.
  ERR_clear_error();
  return good;
}

// Hashes the file at path_ and gives no error text on failure.
bool FileCrypto::Digest(pubsig::Bytes32* digest) { return Sha256File(path_, digest, nullptr); }

}  // namespace pubcrypto
