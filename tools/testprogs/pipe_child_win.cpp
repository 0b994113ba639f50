// Child for the ExecPipe tests. Arguments:
//   out N   write N pattern bytes to standard output in one call
//   err N   write N pattern bytes to standard error in one call
//   raw HEX write the bytes given in hex to standard output
//   stdin   read standard input to its end first
//   exit N  end with exit code N (default 0)
// Pattern byte i is a line break when i % 65 == 64, otherwise 'a' + i % 26.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = (i % 65 == 64) ? '\n' : static_cast<char>('a' + i % 26);
  return s;
}

bool WriteAll(HANDLE h, const std::string& data) {
  DWORD done = 0;
  while (done < data.size()) {
    DWORD n = 0;
    if (!WriteFile(h, data.data() + done, static_cast<DWORD>(data.size() - done), &n, nullptr) ||
        n == 0)
      return false;
    done += n;
  }
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  int exit_code = 0;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : "";
    if (std::strcmp(a, "out") == 0) {
      if (!WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), Pattern(std::strtoul(v, nullptr, 10)))) return 90;
      ++i;
    } else if (std::strcmp(a, "err") == 0) {
      if (!WriteAll(GetStdHandle(STD_ERROR_HANDLE), Pattern(std::strtoul(v, nullptr, 10)))) return 91;
      ++i;
    } else if (std::strcmp(a, "raw") == 0) {
      std::string bytes;
      for (size_t k = 0; v[k] && v[k + 1]; k += 2) {
        int hi = HexDigit(v[k]), lo = HexDigit(v[k + 1]);
        if (hi < 0 || lo < 0) return 92;
        bytes += static_cast<char>(hi * 16 + lo);
      }
      if (!WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), bytes)) return 90;
      ++i;
    } else if (std::strcmp(a, "stdin") == 0) {
      char buf[4096];
      DWORD n = 0;
      while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &n, nullptr) && n > 0) {
      }
    } else if (std::strcmp(a, "exit") == 0) {
      exit_code = std::atoi(v);
      ++i;
    }
  }
  return exit_code;
}
