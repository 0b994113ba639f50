// Publisher signatures checked with the system's own cryptography (CNG).
// bcrypt.dll is bound at run time from the system folder: it does not
// exist before Vista, where a keyed package then refuses what it cannot
// check instead of failing to start.
#pragma once
#include <string>

#include "package/publisher_sig.h"

namespace pubsig {

// Whether the system offers ECDSA P-256 and SHA-256 through CNG.
bool SystemHasEcdsa();
// SHA-256 of a whole file, read in 256 KiB pieces; false when it cannot be
// read to its end.
bool Sha256File(const std::string& path, Bytes32* digest);
bool Sha256Data(const std::string& data, Bytes32* digest);
// The ECDSA P-256 check of a digest; false for a bad signature and when
// the system cannot check one.
bool VerifyDigest(const PublicKey& key, const Bytes32& digest, const Bytes64& rs);

// Check() for a file on disk (path) or, with path empty, for data held in
// memory. sig_found / sig_text as for Check().
Verdict CheckFile(const std::string& key_text, const std::string& path, bool sig_found,
                  const std::string& sig_text);
Verdict CheckData(const std::string& key_text, const std::string& data, bool sig_found,
                  const std::string& sig_text);

}  // namespace pubsig
