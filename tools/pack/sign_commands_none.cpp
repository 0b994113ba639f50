// pack.exe: no OpenSSL in the cross build, so publishers make and check
// signatures with the native pack.
#include <cstdio>

#include "package/publisher_sig_win.h"
#include "sign_commands.h"

namespace signcmd {
namespace {

int NotHere() {
  std::fputs("pack: this build of pack does not make or check publisher signatures "
             "(keygen, sign, verify); use the native pack built on Linux\n",
             stderr);
  return 1;
}

}  // namespace

int Keygen(int, char**) { return NotHere(); }
int Sign(int, char**) { return NotHere(); }
int Verify(int, char**) { return NotHere(); }

// The text form was checked by the caller; whether X||Y is a curve point
// needs the curve arithmetic this build lacks.
std::string KeyProblem(const pubsig::PublicKey&) { return std::string(); }

// The system's own SHA-256 (CNG), as the setup that checks the hash uses.
bool FileSha256(const std::string& path, pubsig::Bytes32* digest, std::string* error) {
  if (pubsig::Sha256File(path, digest)) return true;
  if (error) *error = path + ": cannot read it to compute its SHA-256";
  return false;
}

}  // namespace signcmd
