/*
 * Binds the system's bcrypt.dll at run time and builds SHA-256 hashing and ECDSA P-256
 * verification on it, then runs Check through a Crypto adapter for a file on disk or data in
 * memory. CheckFile and CheckData create a CngCrypto, and Check calls its methods. Those route to
 * SystemHasEcdsa, Sha256File or Sha256Data, and VerifyDigest, each of which opens a provider
 * through OpenAlgorithm and therefore through Bind. The bound function table and the answer of
 * SystemHasEcdsa are process-wide state, set on first use and not retried afterward. Every CNG
 * handle is closed through the same table, so a handle exists only once Bind has succeeded.
 */
#include "package/publisher_sig_win.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstring>
#include <memory>
#include <vector>

#include "sys/win_handle.h"
#include "ui/kmsgbox_win.h"

namespace pubsig {
namespace {

// ---- run-time binding of the system's bcrypt.dll ---------------------------

enum CngProc {
  // Each enumerator is an index into kProcNames and g_procs, and its name after the k must match
  // the BCrypt function name for the CNG macro to work.
  kOpenAlgorithmProvider, kCloseAlgorithmProvider, kGetProperty, kCreateHash, kHashData,
  kFinishHash, kDestroyHash, kImportKeyPair, kDestroyKey, kVerifySignature, kProcCount
};

// Listed in the same order as CngProc.
const char* const kProcNames[kProcCount] = {
    "BCryptOpenAlgorithmProvider", "BCryptCloseAlgorithmProvider", "BCryptGetProperty",
    "BCryptCreateHash",            "BCryptHashData",               "BCryptFinishHash",
    "BCryptDestroyHash",           "BCryptImportKeyPair",          "BCryptDestroyKey",
    "BCryptVerifySignature",
};

ModuleHandle g_bcrypt;
FARPROC g_procs[kProcCount] = {};
bool g_tried = false;

// All or nothing, once per process; from the system folder only, so a
// bcrypt.dll lying beside a downloaded setup is never the one loaded.
bool Bind() {
  // Bind either fills every slot or zeroes them all, so the last slot alone tells whether the
  // first attempt succeeded.
  if (g_tried) return g_procs[kProcCount - 1] != nullptr;
  g_tried = true;
  char dir[MAX_PATH];
  const UINT n = GetSystemDirectoryA(dir, MAX_PATH);
  // A return of MAX_PATH or more means the buffer was too small. The margin of 12 also leaves room
  // for the 11 characters of "\bcrypt.dll" plus the terminator.
  if (n == 0 || n >= MAX_PATH - 12) return false;
  g_bcrypt.reset(LoadLibraryA((std::string(dir, n) + "\\bcrypt.dll").c_str()));
  if (!g_bcrypt) return false;
  for (int i = 0; i < kProcCount; ++i) {
    g_procs[i] = GetProcAddress(g_bcrypt.get(), kProcNames[i]);
    if (!g_procs[i]) {
      // Clears the slots bound so far, so later calls read the last slot as null and fail as well.
      std::memset(g_procs, 0, sizeof g_procs);
      return false;
    }
  }
  return true;
}

template <typename Fn>
Fn Proc(CngProc which) {
  // Through a generic function pointer: FARPROC and Fn differ in signature.
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(g_procs[which]));
}

// CNG(HashData) becomes Proc<decltype(&BCryptHashData)>(kHashData): the type comes from the SDK
// declaration, the address from the bound table.
#define CNG(name) Proc<decltype(&BCrypt##name)>(k##name)

// NTSTATUS values for success and information are non-negative; errors are negative.
bool Ok(NTSTATUS status) { return status >= 0; }

// CNG's handles, closed through the bound functions.
struct AlgTraits {
  using Type = BCRYPT_ALG_HANDLE;
  static Type Invalid() { return nullptr; }
  // Calls through the bound table, which is filled whenever a handle of this kind has been opened.
  static void Close(Type h) { CNG(CloseAlgorithmProvider)(h, 0); }
};
struct HashTraits {
  using Type = BCRYPT_HASH_HANDLE;
  static Type Invalid() { return nullptr; }
  static void Close(Type h) { CNG(DestroyHash)(h); }
};
struct KeyTraits {
  using Type = BCRYPT_KEY_HANDLE;
  static Type Invalid() { return nullptr; }
  static void Close(Type h) { CNG(DestroyKey)(h); }
};
using AlgHandle = WinHandle<AlgTraits>;
using HashHandle = WinHandle<HashTraits>;
using KeyHandle = WinHandle<KeyTraits>;

AlgHandle OpenAlgorithm(LPCWSTR name) {
  AlgHandle alg;
  // A failed open leaves no handle of ours in the slot.
  if (!Bind() || !Ok(CNG(OpenAlgorithmProvider)(alg.receive(), name, nullptr, 0))) alg.release();
  return alg;
}

// One SHA-256 over pieces handed in by a reader: read(buffer, size) gives
// the bytes read, 0 at the end, -1 on an error.
template <typename Reader>
bool Sha256(Reader read, Bytes32* digest) {
  AlgHandle alg = OpenAlgorithm(BCRYPT_SHA256_ALGORITHM);
  if (!alg) return false;
  // Vista wants the caller to hold the hash object's memory.
  DWORD object_size = 0, got = 0;
  // The size is checked for zero and capped at 64 KiB before it is used to allocate.
  if (!Ok(CNG(GetProperty)(alg.get(), BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&object_size),
                           sizeof object_size, &got, 0)) ||
      object_size == 0 || object_size > 64 * 1024)
    return false;
  // Declared before hash, so it is destroyed after it; the hash object lives in this memory until
  // DestroyHash.
  std::vector<UCHAR> object(object_size);
  HashHandle hash;
  if (!Ok(CNG(CreateHash)(alg.get(), hash.receive(), object.data(), object_size, nullptr, 0, 0))) {
    hash.release();
    return false;
  }
  const DWORD kPiece = 256 * 1024;
  // A 256 KiB piece; a file of 1,000,000 bytes is read as three full pieces and one of 213,568
  // bytes, then a read of 0 ends the loop.
  std::unique_ptr<char[]> buffer(new char[kPiece]);
  for (;;) {
    // A large update takes seconds to hash; the window keeps answering.
    YieldX(0);
    const long n = read(buffer.get(), kPiece);
    // A read error abandons the hash, and the handles close on return.
    if (n < 0) return false;
    if (n == 0) break;
    if (!Ok(CNG(HashData)(hash.get(), reinterpret_cast<PUCHAR>(buffer.get()), ULONG(n), 0)))
      return false;
  }
  // Writes the 32-byte digest only when every piece was hashed.
  return Ok(CNG(FinishHash)(hash.get(), digest->data(), ULONG(digest->size()), 0));
}

class CngCrypto : public Crypto {
 public:
  // A non-null data selects hashing from memory, and the path is then ignored.
  CngCrypto(const std::string& path, const std::string* data) : path_(path), data_(data) {}
  bool EcdsaP256Available() override { return SystemHasEcdsa(); }
  bool Digest(Bytes32* digest) override {
    return data_ ? Sha256Data(*data_, digest) : Sha256File(path_, digest);
  }
  bool Verify(const PublicKey& key, const Bytes32& digest, const Bytes64& rs) override {
    return VerifyDigest(key, digest, rs);
  }

 private:
  // A reference: the caller's string must outlive the object, which is why CheckData passes a
  // named local rather than a temporary.
  const std::string& path_;
  const std::string* data_;
};

}  // namespace

bool SystemHasEcdsa() {
  // -1 means not asked yet. A failure is cached too, so a system without ECDSA is never asked
  // again.
  static int has = -1;
  if (has < 0) {
    // Both providers must open; each handle closes at the end of the expression.
    has = OpenAlgorithm(BCRYPT_ECDSA_P256_ALGORITHM) && OpenAlgorithm(BCRYPT_SHA256_ALGORITHM);
  }
  return has == 1;
}

bool Sha256File(const std::string& path, Bytes32* digest) {
  // FILE_SHARE_READ lets others read but not write while the file is hashed.
  FileHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) return false;
  return Sha256(
      [&](char* buffer, DWORD size) -> long {
        DWORD n = 0;
        // At end of file ReadFile succeeds with 0 bytes, which ends the loop in Sha256.
        if (!ReadFile(file.get(), buffer, size, &n, nullptr)) return -1;
        return long(n);
      },
      digest);
}

bool Sha256Data(const std::string& data, Bytes32* digest) {
  size_t at = 0;
  return Sha256(
      [&](char* buffer, DWORD size) -> long {
        // Hands out the smaller of what is left and size; once at reaches the end this gives 0.
        const size_t n = data.size() - at < size ? data.size() - at : size;
        std::memcpy(buffer, data.data() + at, n);
        at += n;
        return long(n);
      },
      digest);
}

bool VerifyDigest(const PublicKey& key, const Bytes32& digest, const Bytes64& rs) {
  AlgHandle alg = OpenAlgorithm(BCRYPT_ECDSA_P256_ALGORITHM);
  if (!alg) return false;
  std::vector<UCHAR> blob(sizeof(BCRYPT_ECCKEY_BLOB) + key.xy.size());
  // cbKey is 32, the length of one coordinate, and X then Y follow the header.
  BCRYPT_ECCKEY_BLOB header = {BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
  std::memcpy(blob.data(), &header, sizeof header);
  std::memcpy(blob.data() + sizeof header, key.xy.data(), key.xy.size());
  KeyHandle handle;
  if (!Ok(CNG(ImportKeyPair)(alg.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, handle.receive(),
                             blob.data(), ULONG(blob.size()), 0))) {
    handle.release();
    return false;
  }
  // The digest and signature buffers are only read.
  return Ok(CNG(VerifySignature)(handle.get(), nullptr, const_cast<PUCHAR>(digest.data()),
                                 ULONG(digest.size()), const_cast<PUCHAR>(rs.data()),
                                 ULONG(rs.size()), 0));
}

Verdict CheckFile(const std::string& key_text, const std::string& path, bool sig_found,
                  const std::string& sig_text) {
  // A null data pointer makes Digest read path from disk.
  CngCrypto crypto(path, nullptr);
  return Check(key_text, sig_found, sig_text, crypto);
}

Verdict CheckData(const std::string& key_text, const std::string& data, bool sig_found,
                  const std::string& sig_text) {
  // Lives until Check returns, as CngCrypto holds a reference to it.
  const std::string no_path;
  CngCrypto crypto(no_path, &data);
  return Check(key_text, sig_found, sig_text, crypto);
}

}  // namespace pubsig
