// pack release and pack check: putting a release in an update folder, and
// asking what an installed agent would make of an offer (release_command.cpp,
// check_command.cpp), the same in both builds: the cryptography comes from
// publisher_crypto.h and the transfers from net_transport.h (libcurl and
// OpenSSL natively, WinINet and CNG in pack.exe). Each returns the process
// exit code.
#pragma once

namespace relcmd {

// 0 released, 1 refused or failed, 2 usage error.
int Release(int argc, char** argv);
// 0 every installed version given would update, 1 failed to check, 2 usage
// error, 3 some would not (the agent's decision says no), 4 the offer is
// broken (its information file or offered file fails the agent's checks).
int Check(int argc, char** argv);

}  // namespace relcmd
