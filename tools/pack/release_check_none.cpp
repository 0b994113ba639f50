// pack.exe: no OpenSSL and no libcurl in the cross build, so releases are
// made and checked with the native pack.
#include <cstdio>

#include "release_check_commands.h"

namespace relcmd {
namespace {

int NotHere(const char* command) {
  std::fprintf(stderr,
               "pack: this build of pack has no \"%s\" (it needs SHA-256, publisher signatures "
               "and HTTPS, which pack.exe is built without); use the native pack built on Linux\n",
               command);
  return 1;
}

}  // namespace

int Release(int, char**) { return NotHere("release"); }
int Check(int, char**) { return NotHere("check"); }

}  // namespace relcmd
