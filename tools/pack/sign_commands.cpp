#include "sign_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "pack_messages.h"
#include "package_writer.h"
#include "publisher_crypto.h"

namespace signcmd {
namespace {

using packcli::Fail;
using packcli::Usage;

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// A new file only: an existing key is never replaced.
bool CreateNew(const std::string& path, const std::string& data, mode_t mode, std::string* error) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
  if (fd < 0) {
    *error = path + ": cannot create: " + std::strerror(errno);
    return false;
  }
  const bool ok = WriteAll(fd, data);
  if (close(fd) != 0 || !ok) {
    *error = path + ": cannot write: " + std::strerror(errno);
    unlink(path.c_str());
    return false;
  }
  return true;
}

// Written beside the target under a temporary name, then renamed over it,
// so that a failure leaves the old file or none, never half of one.
bool Replace(const std::string& path, const std::string& data, std::string* error) {
  std::string tmp = path + ".XXXXXX";
  const int fd = mkstemp(&tmp[0]);
  if (fd < 0) {
    *error = path + ": cannot create a temporary file beside it: " + std::strerror(errno);
    return false;
  }
  const bool ok = fchmod(fd, 0644) == 0 && WriteAll(fd, data) && fsync(fd) == 0;
  const int saved = errno;
  if (close(fd) == 0 && ok && rename(tmp.c_str(), path.c_str()) == 0) return true;
  *error = path + ": cannot write: " + std::strerror(ok ? errno : saved);
  unlink(tmp.c_str());
  return false;
}

// At most max_bytes + 1 bytes, so that a caller sees a file that is longer.
bool ReadAtMost(const std::string& path, size_t max_bytes, std::string* out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  out->assign(max_bytes + 1, '\0');
  out->resize(std::fread(&(*out)[0], 1, max_bytes + 1, f));
  const bool bad = std::ferror(f) != 0;
  std::fclose(f);
  return !bad;
}

// OPTION VALUE pairs and plain file arguments after the command word.
bool SplitArgs(int argc, char** argv, const char* option, std::string* value,
               std::vector<std::string>* files, int* code) {
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == option) {
      if (i + 1 >= argc) {
        *code = Usage(a + " needs a value");
        return false;
      }
      *value = argv[++i];
    } else if (!a.empty() && a[0] == '-') {
      *code = Usage(std::string(argv[1]) + ": unknown option " + a);
      return false;
    } else {
      files->push_back(a);
    }
  }
  if (value->empty()) *code = Usage(std::string(argv[1]) + " needs " + option);
  else if (files->empty()) *code = Usage(std::string(argv[1]) + " needs at least one FILE");
  else return true;
  return false;
}

}  // namespace

std::string KeyProblem(const pubsig::PublicKey& key) {
  if (pubcrypto::IsCurvePoint(key)) return std::string();
  return "the key is not a point on the P-256 curve (damaged key text?): no signature could "
         "ever verify with it";
}

bool FileSha256(const std::string& path, pubsig::Bytes32* digest, std::string* error) {
  return pubcrypto::Sha256File(path, digest, error);
}

int Keygen(int argc, char** argv) {
  if (argc != 3 || argv[2][0] == '-') return Usage("keygen takes one NAME (writes NAME.key and NAME.pub)");
  const std::string name = argv[2];
  const std::string key_path = name + ".key", pub_path = name + ".pub";
  for (const auto& p : {key_path, pub_path}) {
    struct stat st;
    if (lstat(p.c_str(), &st) == 0) return Fail(p + ": exists already; keygen never overwrites a key");
  }
  std::string pem, err;
  pubsig::PublicKey pub;
  if (!pubcrypto::GenerateKey(&pem, &pub, &err)) return Fail(err);
  const std::string text = pubsig::PublicKeyText(pub);
  if (!CreateNew(key_path, pem, 0600, &err)) return Fail(err);
  if (!CreateNew(pub_path, text + "\n", 0644, &err)) {
    unlink(key_path.c_str());
    return Fail(err);
  }
  std::printf("%s\n", text.c_str());
  std::fprintf(stderr, "pack: %s is the private key: keep it secret and off the update server\n",
               key_path.c_str());
  return 0;
}

int Sign(int argc, char** argv) {
  std::string key_path;
  std::vector<std::string> files;
  int code = 0;
  if (!SplitArgs(argc, argv, "--key", &key_path, &files, &code)) return code;
  std::string pem, err;
  constexpr size_t kPemMax = 64 * 1024;
  if (!ReadAtMost(key_path, kPemMax, &pem)) return Fail(key_path + ": cannot read: " + std::strerror(errno));
  if (pem.size() > kPemMax) return Fail(key_path + ": too large for a key file");
  pubsig::PublicKey pub;
  if (!pubcrypto::PublicKeyOfPrivate(pem, &pub, &err)) return Fail(key_path + ": " + err);
  int failed = 0;
  for (const auto& file : files) {
    pubsig::Bytes32 digest;
    pubsig::Bytes64 rs;
    const std::string sig_path = file + pubsig::kSigSuffix;
    const bool ok = pubcrypto::Sha256File(file, &digest, &err) &&
                    pubcrypto::SignDigest(pem, digest, &rs, &err) &&
                    Replace(sig_path, pubsig::SignatureText(pub, rs), &err);
    if (!ok) {
      failed += Fail(err);
      continue;
    }
    std::printf("%s\n", sig_path.c_str());
  }
  return failed ? 1 : 0;
}

int Verify(int argc, char** argv) {
  std::string key_arg;
  std::vector<std::string> files;
  int code = 0;
  if (!SplitArgs(argc, argv, "--pubkey", &key_arg, &files, &code)) return code;
  pubsig::PublicKey key;
  std::string err;
  if (!packwriter::PublisherKeyFromArgument(key_arg, &key, &err)) return Fail(err);
  const std::string problem = KeyProblem(key);
  if (!problem.empty()) return Fail(problem);
  const std::string key_text = pubsig::PublicKeyText(key);
  int bad = 0;
  for (const auto& file : files) {
    std::string sig_text;
    const bool found = ReadAtMost(file + pubsig::kSigSuffix, pubsig::kSigFileMaxBytes, &sig_text);
    pubcrypto::FileCrypto crypto(file);
    const pubsig::Verdict v = pubsig::Check(key_text, found, sig_text, crypto);
    std::printf("%s\n", pubsig::VerdictText(v, file).c_str());
    bad += v != pubsig::Verdict::kGood;
  }
  return bad ? 1 : 0;
}

}  // namespace signcmd
