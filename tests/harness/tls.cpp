/*
 * Makes test TLS material with the openssl command line and runs nginx as a local HTTPS server.
 * MakeCert drives openssl for each certificate, and the public makers differ only in extensions
 * and lifetime. RunHostProgram runs each external program with a log and a time limit.
 * TrustedTestAuthority makes one shared authority under a file lock and registers it with
 * certtrust.exe. TlsServer starts nginx from a generated configuration on a freshly chosen
 * loopback port.
 */
#include "harness/tls.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "harness/wait.h"
#include "harness/wine.h"

namespace harness {
namespace {

constexpr char kNginx[] = "/usr/sbin/nginx";

bool Write(const std::string& path, const std::string& text) { return WriteFile(path, text); }

bool IsAddress(const std::string& name) {
  in_addr a;
  return inet_pton(AF_INET, name.c_str(), &a) == 1;
}

// Key and certificate of base in dir, signed by ca (self-signed when ca is
// empty), with the extensions given as an openssl extension file.
CertFiles MakeCert(const CertFiles& ca, const std::string& dir, const std::string& base,
                   const std::string& common_name, const std::string& extensions, int days) {
  // Every output is named from dir and base, so a second call with the same pair overwrites the
  // first call's files; the openssl log is appended to.
  const std::string key = dir + "/" + base + ".key";
  const std::string cert = dir + "/" + base + ".pem";
  const std::string ext = dir + "/" + base + ".ext";
  const std::string log = dir + "/" + base + ".openssl.log";
  const std::string subject = "/CN=" + common_name;
  int rc;
  // When ca is not ok(), a single openssl req -x509 makes the key and a self-signed certificate.
  // The extension text is wrapped into a minimal configuration, and -extensions picks its [v3]
  // section.
  if (!ca.ok()) {
    // openssl req takes the extensions of a self-signed certificate from a configuration.
    if (!Write(ext, "[req]\ndistinguished_name=dn\n[dn]\n[v3]\n" + extensions)) return {};
    rc = RunHostProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                         "-out", cert, "-days", std::to_string(days), "-subj", subject, "-config", ext,
                         "-extensions", "v3"},
                        log);
  } else {
    // With an authority, a request with a new key is made first, then x509 -req signs it with ca's
    // key, taking the extension text as is through -extfile.
    const std::string csr = dir + "/" + base + ".csr";
    if (!Write(ext, extensions)) return {};
    rc = RunHostProgram({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
                         "-subj", subject},
                        log);
    // The serial joins pid and seconds as decimal text: pid 4321 at time 1000 gives 43211000, so
    // serials vary by process and by second.
    if (rc == 0)
      rc = RunHostProgram({"openssl", "x509", "-req", "-in", csr, "-CA", ca.cert, "-CAkey", ca.key,
                           "-set_serial", std::to_string(getpid()) + std::to_string(time(nullptr)),
                           "-out", cert, "-days", std::to_string(days), "-extfile", ext},
                          log);
  }
  if (rc != 0) return {};
  return {cert, key};
}

}  // namespace

int RunHostProgram(const std::vector<std::string>& argv, const std::string& log, int timeout_s) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // O_CLOEXEC keeps the log descriptor itself out of the program, while its dup2 copies on 1 and
    // 2 do not inherit the flag and stay open across exec.
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd >= 0) dup2(null_fd, 0);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execvp searches PATH; exit code 127 reports that the program could not be started.
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  pid_t done = 0;
  // done stays 0 while the child runs, becomes its pid once it is reaped, and -1 if waitpid fails.
  // It is read after Eventually returns; a child still running is killed, and 124 reports the
  // timeout.
  Eventually([&] { return (done = waitpid(pid, &status, WNOHANG)) != 0; }, timeout_s);
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return 124;
  }
  if (done < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

CertFiles MakeCertAuthority(const std::string& dir, const std::string& base,
                            const std::string& common_name) {
  // An authority valid for 3650 days that may sign certificates and revocation lists.
  return MakeCert({}, dir, base, common_name,
                  "basicConstraints=critical,CA:TRUE\n"
                  "keyUsage=critical,keyCertSign,cRLSign\n"
                  "subjectKeyIdentifier=hash\n",
                  3650);
}

CertFiles MakeServerCert(const CertFiles& ca, const std::string& dir, const std::string& base,
                         const std::vector<std::string>& names) {
  if (names.empty()) return {};
  std::string alt;
  for (const std::string& n : names) {
    alt += (alt.empty() ? "" : ",") + std::string("DNS:") + n;
    if (IsAddress(n)) alt += ",IP:" + n;
  }
  return MakeCert(ca, dir, base, names[0],
                  "basicConstraints=CA:FALSE\n"
                  "keyUsage=critical,digitalSignature,keyEncipherment\n"
                  "extendedKeyUsage=serverAuth\n"
                  "subjectAltName=" + alt + "\n",
                  2);
}

// The server certificate followed by the authority's, written beside the server certificate; the
// key is reused.
CertFiles WithChain(const CertFiles& server, const CertFiles& ca) {
  if (!server.ok() || !ca.ok()) return {};
  const std::string chain = server.cert + ".chain.pem";
  if (!Write(chain, ReadFile(server.cert) + ReadFile(ca.cert))) return {};
  return {chain, server.key};
}

// Pairs three certificates with the message expected when a client refuses each: a foreign
// authority with its chain sent, the leaf alone from that authority, and a trusted authority
// naming another host.
std::vector<RefusedCert> RefusedServerCerts(const CertFiles& trusted_ca, const std::string& dir) {
  const CertFiles stranger = MakeCertAuthority(dir, "stranger", "Stranger CA");
  return {
      {WithChain(MakeServerCert(stranger, dir, "unknown", {"127.0.0.1"}), stranger),
       "the server's security certificate is not from a trusted authority"},
      // Without the issuer Wine cannot build the chain and reports an
      // unchecked certificate.
      {MakeServerCert(stranger, dir, "alone", {"127.0.0.1"}),
       "the server's security certificate could not be checked (unknown issuer or revocation status)"},
      {MakeServerCert(trusted_ca, dir, "other", {"example.org"}),
       "the server's security certificate is for another name"},
  };
}

CertFiles MakeCodeSigningCert(const CertFiles& ca, const std::string& dir, const std::string& base,
                              const std::string& common_name) {
  return MakeCert(ca, dir, base, common_name,
                  "basicConstraints=CA:FALSE\n"
                  "keyUsage=critical,digitalSignature\n"
                  "extendedKeyUsage=codeSigning\n",
                  2);
}

// Shared by test processes at a fixed place under WINE_STATE_DIR. The mkdir results are ignored
// because the folders may already exist.
CertFiles TrustedTestAuthority(std::string* error) {
  const std::string dir = std::string(WINE_STATE_DIR) + "/tls-ca";
  const std::string cert = dir + "/ca.pem";
  mkdir(WINE_STATE_DIR, 0755);
  mkdir(dir.c_str(), 0755);
  // One maker at a time; the others find it made.
  const int lock = open((dir + "/lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  // The exclusive flock serialises making and registering across processes and is released by
  // closing the descriptor, so callers register one after another.
  if (lock < 0 || flock(lock, LOCK_EX) != 0) {
    *error = "cannot lock " + dir;
    if (lock >= 0) close(lock);
    return {};
  }
  CertFiles ca{cert, dir + "/ca.key"};
  if (!FileExists(ca.cert) || !FileExists(ca.key)) {
    // Made in a scratch folder, emptied first, and moved in by rename, so ca.pem and ca.key never
    // appear half written.
    const std::string work = dir + "/new";
    RunHostProgram({"rm", "-rf", work}, "/dev/null");
    mkdir(work.c_str(), 0755);
    CertFiles made = MakeCertAuthority(work, "ca", "Setup Stub Tests CA");
    // Key first: a certificate without its key is no authority.
    if (!made.ok() || rename(made.key.c_str(), ca.key.c_str()) != 0 ||
        rename(made.cert.c_str(), ca.cert.c_str()) != 0) {
      *error = "cannot make the tests' authority: " + ReadFile(work + "/ca.openssl.log");
      close(lock);
      return {};
    }
  }
  // "add" leaves a certificate already there untouched, so a handshake
  // beside it never finds the authority gone.
  ProgramResult r = RunWindowsProgram(WinBin("certtrust.exe"), {"add", WinPath(ca.cert)}, 60);
  close(lock);
  // Success needs both exit code 0 and "present=1" in the tool's output.
  if (r.exit_code != 0 || r.output.find("present=1") == std::string::npos) {
    *error = "certtrust add failed: " + r.output;
    return {};
  }
  return ca;
}

bool TlsServer::Start(const std::string& root, const CertFiles& cert, const std::string& work) {
  Stop();
  work_ = work;
  mkdir(work.c_str(), 0755);
  // A port the system picks, handed to nginx: another program could take it
  // in between, so a start that fails is tried again on a new port.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // Binding port 0 and reading it back picks a free port. The socket is then closed so nginx can
    // bind it. A failure here ends Start without further attempts.
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      if (s >= 0) close(s);
      return false;
    }
    port_ = ntohs(a.sin_port);
    close(s);
    const std::string conf = work + "/nginx.conf";
    // One process (no master), in the foreground, everything in work.
    if (!Write(conf, "daemon off;\nmaster_process off;\nworker_processes 1;\n"
                     "pid " + work + "/nginx.pid;\nerror_log " + work + "/error.log;\n"
                     "events { worker_connections 64; }\n"
                     "http {\n  access_log " + work + "/access.log;\n"
                     "  client_body_temp_path " + work + "/body;\n"
                     "  proxy_temp_path " + work + "/proxy;\n"
                     "  fastcgi_temp_path " + work + "/fastcgi;\n"
                     "  uwsgi_temp_path " + work + "/uwsgi;\n"
                     "  scgi_temp_path " + work + "/scgi;\n"
                     "  default_type application/octet-stream;\n"
                     "  server {\n    listen 127.0.0.1:" + std::to_string(port_) + " ssl;\n"
                     "    ssl_certificate " + cert.cert + ";\n"
                     "    ssl_certificate_key " + cert.key + ";\n"
                     "    root " + root + ";\n  }\n}\n"))
      return false;
    pid_ = fork();
    if (pid_ < 0) return false;
    // The child's output goes to nginx.out, and -p and -e keep nginx's prefix and error log inside
    // work.
    if (pid_ == 0) {
      const int fd = open((work + "/nginx.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      execl(kNginx, kNginx, "-p", work.c_str(), "-c", conf.c_str(), "-e", (work + "/error.log").c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    // Up when it accepts a connection; gone when it exited (port taken).
    bool up = false, gone = false;
    // Probes for up to 15 seconds. Each round first reaps an nginx that has exited, then tries to
    // connect to the address still held in a.
    Eventually(
        [&] {
          int status;
          if (waitpid(pid_, &status, WNOHANG) == pid_) return gone = true;
          const int c = socket(AF_INET, SOCK_STREAM, 0);
          up = c >= 0 && connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
          if (c >= 0) close(c);
          return up;
        },
        15);
    if (up) return true;
    // If nginx is still running when the time runs out, Stop kills and reaps it; one that exited
    // was already reaped, so only pid_ is reset.
    if (!gone) Stop();
    pid_ = -1;
  }
  return false;
}

// Sends SIGTERM, then waits until the child ends. With no child it only resets pid_, so a second
// call does nothing.
void TlsServer::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
  }
  pid_ = -1;
}

std::string TlsServer::Url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

std::string TlsServer::ErrorLog() const {
  return ReadFile(work_ + "/error.log") + ReadFile(work_ + "/nginx.out");
}

}  // namespace harness
