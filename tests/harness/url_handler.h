// A stand-in browser for the tests: tools/urlcatcher registered in the
// tests' private Wine prefix as the handler of http and https addresses,
// with the command  "<Windows path of urlcatcher.exe>" "%1"  under
// HKEY_CURRENT_USER\Software\Classes\<scheme>\shell\open\command (where a
// user's handler lives on Windows) and under the same key of
// HKEY_LOCAL_MACHINE\Software\Classes (the only place Wine 8's shell reads).
// Unregistering deletes the user's keys and puts back the machine-wide
// command the prefix had before (Wine's browser when it was never seen).
//
// The registration is prefix-wide: a test that registers the handler, or
// expects an address to reach it, belongs to a suite whose name contains
// "InformE2E", which cmake/Tests.cmake runs under RESOURCE_LOCK url_handler.
#pragma once
#include <string>
#include <vector>

namespace harness {

// Registers the catcher for both schemes, and points it at log_path (a Linux
// path; the file need not exist): it writes the Windows form of log_path
// into "urlcatcher.logpath" beside urlcatcher.exe. False, with the reason in
// *why, when a registry write failed or the catcher is not built.
bool RegisterUrlHandler(const std::string& log_path, std::string* why = nullptr);

// Removes both registrations and the log path file; true when the catcher
// is no longer the prefix's handler.
bool UnregisterUrlHandler();

// The addresses the catcher was started with, in order: each log line is the
// catcher's whole command line, "<catcher>" "<address>"; this returns the
// part after the program path, without its enclosing quotes. Empty when
// there is no log yet.
std::vector<std::string> CaughtUrls(const std::string& log_path);

// Waits until the log holds at least count addresses, at most timeout_s
// seconds, and returns what it holds then (fewer on a timeout).
std::vector<std::string> WaitForCaughtUrls(const std::string& log_path, size_t count,
                                           int timeout_s = 30);

// Registered for one scope: unregisters in its destructor.
class UrlHandlerRegistration {
 public:
  explicit UrlHandlerRegistration(const std::string& log_path) {
    ok_ = RegisterUrlHandler(log_path, &why_);
  }
  ~UrlHandlerRegistration() { UnregisterUrlHandler(); }
  UrlHandlerRegistration(const UrlHandlerRegistration&) = delete;
  UrlHandlerRegistration& operator=(const UrlHandlerRegistration&) = delete;
  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }

 private:
  bool ok_ = false;
  std::string why_;
};

}  // namespace harness
