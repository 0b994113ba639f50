// Certificates for the tests, made with the openssl program, and an https
// server on the loopback (Debian's nginx with a configuration in the test's
// folder). Only the tests' private Wine prefix is made to trust the tests'
// authority (tools/certtrust); the host's trust store is never touched.
#pragma once
#include <string>
#include <vector>
#include <sys/types.h>

namespace harness {

// A certificate and its private key, both PEM files.
struct CertFiles {
  std::string cert, key;
  bool ok() const { return !cert.empty(); }
};

// A throw-away certificate authority in dir ("<base>.pem", "<base>.key").
CertFiles MakeCertAuthority(const std::string& dir, const std::string& base,
                            const std::string& common_name);

// A server certificate issued by ca for the names given ("127.0.0.1",
// "localhost", "example.org"). Each name is listed as a DNS name, and an
// address also as an IP address: Wine's host-name check reads only the DNS
// entries, Windows matches an address against the IP entries.
CertFiles MakeServerCert(const CertFiles& ca, const std::string& dir, const std::string& base,
                         const std::vector<std::string>& names);

// The server certificate followed by its issuer's, as a server sends its
// chain ("<cert>.chain.pem"; same key).
CertFiles WithChain(const CertFiles& server, const CertFiles& ca);

// Server certificates for 127.0.0.1 that a client trusting only
// trusted_ca must refuse, each with the reason the HTTP client names:
// a chain up to an unknown root, a lone certificate of an unknown issuer,
// and a certificate of the trusted authority for another name.
struct RefusedCert {
  CertFiles cert;
  std::string problem;
};
std::vector<RefusedCert> RefusedServerCerts(const CertFiles& trusted_ca, const std::string& dir);

// A code-signing certificate issued by ca.
CertFiles MakeCodeSigningCert(const CertFiles& ca, const std::string& dir, const std::string& base,
                              const std::string& common_name);

// The tests' authority, trusted by the tests' Wine prefix: made once and kept
// in the Wine state folder, added to the prefix's root store when it is not
// there yet and never removed, so tests side by side never see it missing.
// Empty on failure, with the reason in *error.
CertFiles TrustedTestAuthority(std::string* error);

// Runs a host program (argv[0] looked up in PATH) with its output in log;
// its exit code, -1 when it could not run, 124 after timeout_s seconds.
int RunHostProgram(const std::vector<std::string>& argv, const std::string& log, int timeout_s = 60);

// nginx serving the files of a folder over https on 127.0.0.1.
class TlsServer {
 public:
  TlsServer() = default;
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;
  ~TlsServer() { Stop(); }

  // Serves root (a folder) with cert; its configuration, logs and working
  // folders go to work. False when nginx did not answer within seconds.
  bool Start(const std::string& root, const CertFiles& cert, const std::string& work);
  void Stop();
  int port() const { return port_; }
  // "https://127.0.0.1:<port>" + path
  std::string Url(const std::string& path) const;
  // nginx's error log, for failure messages.
  std::string ErrorLog() const;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string work_;
};

}  // namespace harness
