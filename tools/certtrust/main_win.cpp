// certtrust: adds a certificate authority to the trusted root store of the
// Wine prefix it runs in, removes it again, or says whether it is there.
// For the tests' throw-away authority only: the host's own trust store is
// never involved, the prefix is the tests' private one.
// Its command line: kUsage below (what --help prints).
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "sys/tool_info_win.h"
#include "sys/win_handle.h"

// What --help prints.
const char kUsage[] =
    "certtrust: adds a certificate authority to the trusted root store of the\n"
    "Wine prefix it runs in, removes it again, or says whether it is there.\n"
    "For the tests' throw-away authority only: the host's own trust store is\n"
    "never involved, the prefix is the tests' private one.\n"
    "\n"
    "  certtrust add|remove|has CERTFILE [--machine]\n"
    "    CERTFILE: one certificate, PEM (\"-----BEGIN CERTIFICATE-----\") or DER.\n"
    "    Default store: the current user's \"ROOT\"; --machine: the local\n"
    "    machine's \"ROOT\".\n"
    "Prints \"present=0|1\" after the change; exit code 0 on success, 1 when the\n"
    "store or the file could not be used, 2 on bad usage.\n";

namespace {

struct StoreTraits {
  using Type = HCERTSTORE;
  static Type Invalid() { return nullptr; }
  static void Close(Type h) { ::CertCloseStore(h, 0); }
};
struct CertTraits {
  using Type = PCCERT_CONTEXT;
  static Type Invalid() { return nullptr; }
  static void Close(Type h) { ::CertFreeCertificateContext(h); }
};
using CertStore = WinHandle<StoreTraits>;
using CertContext = WinHandle<CertTraits>;

// A test certificate is a few kilobytes; anything far larger is not one.
constexpr DWORD kMaxCertFile = 1 << 20;

bool ReadWhole(const char* path, std::string* bytes) {
  FileHandle f(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!f) return false;
  const DWORD size = GetFileSize(f.get(), nullptr);
  if (size == INVALID_FILE_SIZE || size > kMaxCertFile) return false;
  bytes->resize(size);
  DWORD got = 0;
  return size == 0 || (ReadFile(f.get(), &(*bytes)[0], size, &got, nullptr) && got == size);
}

// DER as is; PEM decoded (its first certificate).
std::string ToDer(const std::string& file) {
  if (file.find("-----BEGIN") == std::string::npos) return file;
  DWORD size = 0;
  if (!CryptStringToBinaryA(file.c_str(), static_cast<DWORD>(file.size()), CRYPT_STRING_BASE64HEADER,
                            nullptr, &size, nullptr, nullptr) ||
      size == 0 || size > kMaxCertFile)
    return std::string();
  std::string der(size, '\0');
  if (!CryptStringToBinaryA(file.c_str(), static_cast<DWORD>(file.size()), CRYPT_STRING_BASE64HEADER,
                            reinterpret_cast<BYTE*>(&der[0]), &size, nullptr, nullptr))
    return std::string();
  der.resize(size);
  return der;
}

// The registry store itself, not the system store: the system store is a
// collection, and Wine does not write a removal from a collection back to
// the registry (the certificate is back in the next process).
CertStore OpenRoot(bool machine) {
  const DWORD location = machine ? CERT_SYSTEM_STORE_LOCAL_MACHINE : CERT_SYSTEM_STORE_CURRENT_USER;
  return CertStore(CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_A, 0, 0, location, "ROOT"));
}

// The store's copy of the certificate, if it holds one with these bytes.
CertContext FindSame(HCERTSTORE store, PCCERT_CONTEXT cert) {
  return CertContext(CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, cert,
                                                nullptr));
}

int Fail(const char* what) {
  std::printf("error=%s (%lu)\n", what, GetLastError());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (toolinfo::AnswerToolSwitch(argc, argv, "certtrust", kUsage)) return 0;
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: certtrust add|remove|has CERTFILE [--machine]\n");
    return 2;
  }
  const std::string command = argv[1];
  if (command != "add" && command != "remove" && command != "has") return 2;
  bool machine = false;
  if (argc == 4) {
    if (std::strcmp(argv[3], "--machine") != 0) return 2;
    machine = true;
  }
  std::string file;
  if (!ReadWhole(argv[2], &file)) return Fail("cannot read the certificate file");
  const std::string der = ToDer(file);
  CertContext cert(CertCreateCertificateContext(X509_ASN_ENCODING,
                                                reinterpret_cast<const BYTE*>(der.data()),
                                                static_cast<DWORD>(der.size())));
  if (!cert) return Fail("not a certificate");
  CertStore store = OpenRoot(machine);
  if (!store) return Fail("cannot open the ROOT store");

  if (command == "add") {
    if (!CertAddCertificateContextToStore(store.get(), cert.get(), CERT_STORE_ADD_USE_EXISTING,
                                          nullptr))
      return Fail("cannot add the certificate");
  } else if (command == "remove") {
    // Every copy: an earlier run may have added it more than once.
    for (int i = 0; i < 100; ++i) {
      CertContext found = FindSame(store.get(), cert.get());
      if (!found) break;
      // CertDeleteCertificateFromStore frees the context it is given.
      if (!CertDeleteCertificateFromStore(found.release())) return Fail("cannot remove the certificate");
    }
  }
  std::printf("present=%d\n", FindSame(store.get(), cert.get()) ? 1 : 0);
  return 0;
}
