/*
 * Runs the publisher signature commands keygen, sign and verify, and the key checks they share.
 * Sign and Verify parse arguments through SplitArgs, load and check one key, then handle each FILE
 * in turn. A failure on one file is counted and the loop goes on, so every file is tried before
 * the exit code is chosen. A private key is accepted only if signing and then verifying one digest
 * round-trips. A public key for verify must also pass KeyProblem. Verify either prints one verdict
 * text per file or builds a single JSON document printed at the end.
 */
#include "sign_commands.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "out_file.h"
#include "pack_messages.h"
#include "package_writer.h"
#include "publisher_crypto.h"

namespace signcmd {
namespace {

using packcli::Fail;
using packcli::Usage;

// Switches shared by Sign and Verify; json can only be set when SplitArgs is called with
// json_allowed, which only Verify does.
struct Flags {
  bool quiet = false, json = false;
};

// OPTION VALUE pairs, -q, --json (where json_allowed) and plain file
// arguments after the command word.
bool SplitArgs(int argc, char** argv, const char* option, std::string* value,
               std::vector<std::string>* files, int* code, Flags* flags, bool json_allowed = false) {
  // Starts at 2 because argv[1] is the command word, which the usage messages quote.
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    // A repeated option overwrites the earlier value, so the last one wins.
    if (a == option) {
      if (i + 1 >= argc) {
        *code = Usage(a + " needs a value");
        return false;
      }
      *value = argv[++i];
    } else if (a == "-q" || a == "--quiet") {
      flags->quiet = true;
    } else if (json_allowed && a == "--json") {
      flags->json = true;
    } else if (!a.empty() && a[0] == '-') {
      *code = Usage(std::string(argv[1]) + ": unknown option " + a);
      return false;
    } else {
      // File order is kept, so output and verdicts follow the command line; a bare "-" starts with
      // '-' and is refused above as an unknown option.
      files->push_back(a);
    }
  }
  // The option is checked before the files, so "sign a.txt" reports "sign needs --key"; an option
  // given with an empty value also counts as missing.
  if (value->empty()) *code = Usage(std::string(argv[1]) + " needs " + option);
  else if (files->empty()) *code = Usage(std::string(argv[1]) + " needs at least one FILE");
  else return true;
  return false;
}

// The verdict as one word for scripts.
const char* VerdictWord(pubsig::Verdict v) {
  // These words are the "verdict" values in Verify's JSON; a value outside the listed cases falls
  // through to "unknown".
  switch (v) {
    case pubsig::Verdict::kGood: return "good";
    case pubsig::Verdict::kBadKey: return "bad-key";
    case pubsig::Verdict::kUnsupported: return "unsupported";
    case pubsig::Verdict::kMissing: return "missing";
    case pubsig::Verdict::kMalformed: return "malformed";
    case pubsig::Verdict::kOtherKey: return "other-key";
    case pubsig::Verdict::kUnreadable: return "unreadable";
    case pubsig::Verdict::kMismatch: return "mismatch";
  }
  return "unknown";
}

// A key file whose public point is not that of its private number would
// sign what no one can verify, and neither library need notice on loading
// it: one signature over a fixed digest tells.
bool HalvesBelongTogether(const std::string& pem, const pubsig::PublicKey& pub, std::string* error) {
  // The private PEM signs and the separately derived public key verifies; if signing itself fails,
  // SignDigest's own error text is kept.
  pubsig::Bytes32 digest;
  // The digest's content does not matter; only the sign-then-verify round trip is tested.
  digest.fill(0x5a);
  pubsig::Bytes64 rs;
  if (!pubcrypto::SignDigest(pem, digest, &rs, error)) return false;
  if (pubcrypto::VerifyDigest(pub, digest, rs)) return true;
  *error = "its public key does not belong to its private key (damaged key file?)";
  return false;
}

}  // namespace

std::string KeyProblem(const pubsig::PublicKey& key) {
  // Empty means usable; Verify tests for emptiness, not for a particular text.
  if (pubcrypto::IsCurvePoint(key)) return std::string();
  return "the key is not a point on the P-256 curve (damaged key text?): no signature could "
         "ever verify with it";
}

bool ReadPrivateKey(const std::string& path, std::string* pem, pubsig::PublicKey* pub, std::string* error) {
  constexpr size_t kPemMax = 64 * 1024;
  if (!outfile::ReadAtMost(path, kPemMax, pem)) {
    *error = path + ": cannot read: " + std::strerror(errno);
    return false;
  }
  if (pem->size() > kPemMax) {
    *error = path + ": too large for a key file";
    return false;
  }
  std::string why;
  // Both steps share `why`, and the round trip runs only after the public key was derived; either
  // failure is reported prefixed with the path.
  if (pubcrypto::PublicKeyOfPrivate(*pem, pub, &why) && HalvesBelongTogether(*pem, *pub, &why)) return true;
  *error = path + ": " + why;
  return false;
}

bool FileSha256(const std::string& path, pubsig::Bytes32* digest, std::string* error) {
  return pubcrypto::Sha256File(path, digest, error);
}

int Keygen(int argc, char** argv) {
  bool quiet = false;
  std::vector<std::string> names;
  // Keygen parses by hand because it has no option with a value and needs exactly one NAME.
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-q" || a == "--quiet") quiet = true;
    else if (!a.empty() && a[0] == '-') return Usage("keygen: unknown option " + a);
    else names.push_back(a);
  }
  // For example "keygen alice" writes alice.key and alice.pub in the current folder.
  if (names.size() != 1) return Usage("keygen takes one NAME (writes NAME.key and NAME.pub)");
  const std::string name = names[0];
  const std::string key_path = name + ".key", pub_path = name + ".pub";
  // Both paths are checked before generating, so an existing .pub alone also stops keygen, and
  // nothing is half written.
  for (const auto& p : {key_path, pub_path}) {
    if (outfile::Exists(p)) return Fail(p + ": exists already; keygen never overwrites a key");
  }
  std::string pem, err;
  pubsig::PublicKey pub;
  if (!pubcrypto::GenerateKey(&pem, &pub, &err)) return Fail(err);
  const std::string text = pubsig::PublicKeyText(pub);
  if (!outfile::CreateNew(key_path, pem, true, &err)) return Fail(err);
  if (!outfile::CreateNew(pub_path, text + "\n", false, &err)) {
    // Removing the new .key after a failed .pub write lets a retry pass the exists check above.
    outfile::Remove(key_path);
    return Fail(err);
  }
  if (quiet) return 0;
  // The public key text goes to stdout and the warning to stderr, so scripts can capture the key
  // alone.
  std::printf("%s\n", text.c_str());
  std::fprintf(stderr, "pack: %s is the private key: keep it secret and off the update server\n",
               key_path.c_str());
  return 0;
}

int Sign(int argc, char** argv) {
  std::string key_path;
  std::vector<std::string> files;
  int code = 0;
  Flags flags;
  if (!SplitArgs(argc, argv, "--key", &key_path, &files, &code, &flags)) return code;
  std::string pem, err;
  pubsig::PublicKey pub;
  // The key is read and checked once, before any file, so a bad key fails the command without
  // writing a single signature.
  if (!ReadPrivateKey(key_path, &pem, &pub, &err)) return Fail(err);
  int failed = 0;
  for (const auto& file : files) {
    pubsig::Bytes32 digest;
    pubsig::Bytes64 rs;
    const std::string sig_path = file + pubsig::kSigSuffix;
    // The chain stops at the first failing step and err holds that step's text; Replace overwrites
    // an existing signature, unlike keygen's files.
    const bool ok = pubcrypto::Sha256File(file, &digest, &err) &&
                    pubcrypto::SignDigest(pem, digest, &rs, &err) &&
                    outfile::Replace(sig_path, pubsig::SignatureText(pub, rs), &err);
    if (!ok) {
      // Adding Fail's return only serves to make failed nonzero; the exit code is 1 whatever the
      // count.
      failed += Fail(err);
      continue;
    }
    if (!flags.quiet) std::printf("%s\n", sig_path.c_str());
  }
  return failed ? 1 : 0;
}

int Verify(int argc, char** argv) {
  std::string key_arg;
  std::vector<std::string> files;
  int code = 0;
  Flags flags;
  if (!SplitArgs(argc, argv, "--pubkey", &key_arg, &files, &code, &flags, true)) return code;
  pubsig::PublicKey key;
  std::string err;
  if (!packwriter::PublisherKeyFromArgument(key_arg, &key, &err)) return Fail(err);
  // A key that parses but cannot verify anything is refused before any file is looked at.
  const std::string problem = KeyProblem(key);
  if (!problem.empty()) return Fail(problem);
  const std::string key_text = pubsig::PublicKeyText(key);
  int bad = 0;
  nlohmann::ordered_json verdicts = nlohmann::ordered_json::array();
  for (const auto& file : files) {
    std::string sig_text;
    // When the signature file cannot be read, found is false and Check decides the verdict from
    // that.
    const bool found = outfile::ReadAtMost(file + pubsig::kSigSuffix, pubsig::kSigFileMaxBytes, &sig_text);
    pubcrypto::FileCrypto crypto(file);
    const pubsig::Verdict v = pubsig::Check(key_text, found, sig_text, crypto);
    const std::string text = pubsig::VerdictText(v, file);
    if (flags.json)
      verdicts.push_back({{"file", file},
                          {"signature", file + pubsig::kSigSuffix},
                          {"verdict", VerdictWord(v)},
                          {"good", v == pubsig::Verdict::kGood},
                          {"text", text}});
    else if (!flags.quiet)
      std::printf("%s\n", text.c_str());
    // The comparison adds 1 for each file whose verdict is not good.
    bad += v != pubsig::Verdict::kGood;
  }
  if (flags.json) {
    // good is derived: three files with one mismatch give good 2 and bad 1.
    const nlohmann::ordered_json doc = {{"key", key_text},
                                        {"key_id", pubsig::KeyId(key)},
                                        {"files", verdicts},
                                        {"good", int(files.size()) - bad},
                                        {"bad", bad}};
    // Indent 2, and replace as the error handler, so a file name that is not valid UTF-8 is
    // printed with substitutes instead of throwing.
    std::printf("%s\n", doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
  }
  return bad ? 1 : 0;
}

}  // namespace signcmd
