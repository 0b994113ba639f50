// The identity pack.exe gives a package's copy of the stub, as Windows reads
// it: the version information (GetFileVersionInfo) of a setup, an agent and
// a web setup, the icon loaded from the file, a setup that still extracts
// and runs its engine, and the agents made from the image at run time (a
// setup's fresh agent, a web setup's agent copy) carrying the same identity.
// One program run: pack.exe builds the three files once for all checks.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sys/kdebug.h"

namespace {

// Directory of the running program with its trailing backslash, then name; with no backslash
// find_last_of gives npos, npos + 1 is 0, and name comes back alone.
std::string BesideMe(const std::string& name) {
  std::string me = kdebug::RunningExePath();
  return me.substr(0, me.find_last_of('\\') + 1) + name;
}

// The Windows programs are built beside the test program or in the main
// cross tree next to its folder.
std::string WinProgram(const std::string& name) {
  // The first existing candidate wins; an empty result is what SetUpTestSuite turns into problem_.
  for (const std::string& rel : {name, "..\\win32\\" + name}) {
    const std::string path = BesideMe(rel);
    if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) return path;
  }
  return std::string();
}

// A missing or unreadable file gives empty text, the same as an empty file.
std::string ReadFileText(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, got);
    std::fclose(f);
  }
  return text;
}

// False when the file cannot be opened, the write is short or closing fails; fclose runs even
// after a short write.
bool WriteFileBytes(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// Little-endian, the byte order of the icon file and bitmap headers.
void Add16(std::string& s, uint32_t v) {
  s.push_back(char(v));
  s.push_back(char(v >> 8));
}
void Add32(std::string& s, uint32_t v) {
  Add16(s, v & 0xFFFF);
  Add16(s, v >> 16);
}

// An .ico file of 32-bit DIB images, every pixel blue `blue` and red 200.
constexpr uint8_t kBlue = 30, kRed = 200;
// Each image is a 40-byte BITMAPINFOHEADER with height 2 * size, since an icon DIB stacks the
// colour pixels and the AND mask. The colour pixels follow as blue, green, red, alpha. Then comes
// a mask of rows padded to 32 bits: (size + 31) / 32 * 4 bytes per row, so 4 * 32 = 128 bytes for
// size 32 and 4 * 16 = 64 for size 16.
std::string IconFile(const std::vector<int>& sizes) {
  std::vector<std::string> images;
  for (int size : sizes) {
    std::string d;
    Add32(d, 40);
    Add32(d, uint32_t(size));
    Add32(d, uint32_t(2 * size));
    Add16(d, 1);
    Add16(d, 32);
    for (int i = 0; i < 6; ++i) Add32(d, 0);
    for (int i = 0; i < size * size; ++i) d += {char(kBlue), char(90), char(kRed), char(255)};
    d += std::string(size_t((size + 31) / 32 * 4 * size), '\0');
    images.push_back(d);
  }
  std::string f;
  // Icon file header: reserved 0, type 1, then the image count.
  Add16(f, 0);
  Add16(f, 1);
  Add16(f, uint32_t(sizes.size()));
  // The first image follows the 6-byte header and one 16-byte entry per image, e.g. offset 38 for
  // two sizes.
  uint32_t offset = uint32_t(6 + 16 * sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i) {
    // Entry: width, height, colour count 0, reserved 0, then planes, bit count, byte size and
    // offset.
    f += {char(sizes[i]), char(sizes[i]), 0, 0};
    Add16(f, 1);
    Add16(f, 32);
    Add32(f, uint32_t(images[i].size()));
    Add32(f, offset);
    offset += uint32_t(images[i].size());
  }
  for (const auto& i : images) f += i;
  return f;
}

// Runs a command line to its end; its exit code, or -1.
int RunToEnd(const std::string& command_line, DWORD timeout_ms) {
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  std::string cmd = command_line;
  if (!CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
  CloseHandle(pi.hThread);
  DWORD code = DWORD(-1);
  if (WaitForSingleObject(pi.hProcess, timeout_ms) == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &code);
  else TerminateProcess(pi.hProcess, 1);
  CloseHandle(pi.hProcess);
  return int(code);
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// The version information Windows reads from a file.
struct Version {
  bool ok = false;
  std::wstring company, product, description, copyright, original, file_text, product_text;
  DWORD file_ms = 0, file_ls = 0, product_ms = 0, product_ls = 0;
};

// ok is set once GetFileVersionInfoW succeeds; a missing fixed block leaves the numbers 0 rather
// than failing.
Version VersionOf(const std::string& path) {
  Version v;
  std::wstring wpath(path.begin(), path.end());
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(wpath.c_str(), &ignored);
  if (size == 0) return v;
  std::vector<char> data(size);
  if (!GetFileVersionInfoW(wpath.c_str(), 0, size, data.data())) return v;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  if (VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &len) && fixed && len >= sizeof *fixed) {
    v.file_ms = fixed->dwFileVersionMS;
    v.file_ls = fixed->dwFileVersionLS;
    v.product_ms = fixed->dwProductVersionMS;
    v.product_ls = fixed->dwProductVersionLS;
  }
  auto text = [&](const wchar_t* key) {
    wchar_t* value = nullptr;
    UINT chars = 0;
    // Only the 040904b0 string table is read, so strings stored under another language block come
    // back empty.
    const std::wstring q = std::wstring(L"\\StringFileInfo\\040904b0\\") + key;
    if (!VerQueryValueW(data.data(), q.c_str(), reinterpret_cast<void**>(&value), &chars) || !value) return std::wstring();
    return std::wstring(value);
  };
  v.company = text(L"CompanyName");
  v.product = text(L"ProductName");
  v.description = text(L"FileDescription");
  v.copyright = text(L"LegalCopyright");
  v.original = text(L"OriginalFilename");
  v.file_text = text(L"FileVersion");
  v.product_text = text(L"ProductVersion");
  v.ok = true;
  return v;
}

// The identity given to one file.
struct Identity {
  std::wstring product, original;
  std::string product_arg, original_arg, file_version;
  DWORD ms, ls;
};
const Identity kSetup = {L"Example Product", L"ExampleSetup.exe", "Example Product", "ExampleSetup.exe", "4.3.2.1",
                         0x00040003, 0x00020001};
const Identity kAgent = {L"Example Updater", L"Example_AU.exe", "Example Updater", "Example_AU.exe", "4.3.0.9",
                         0x00040003, 0x00000009};
const Identity kWeb = {L"Example Web Setup", L"ExampleWeb.exe", "Example Web Setup", "ExampleWeb.exe", "9.0.0.7",
                       0x00090000, 0x00000007};

// "\xC2\xA9" is U+00A9, the copyright sign, as pack takes it (UTF-8).
constexpr wchar_t kCopyright[] = L"\u00A9 2026 Example Corp";

std::string IdentityOptions(const Identity& id, const std::string& icon) {
  // ProductName also feeds FileDescription with " file" appended. No ProductVersion is passed, so
  // ExpectIdentity expects that string empty and the product numbers equal to the file version.
  return " --version-info \"CompanyName=Example Corp\" --version-info \"ProductName=" + id.product_arg +
         "\" --version-info \"FileDescription=" + id.product_arg + " file\"" +
         " --version-info \"LegalCopyright=\xC2\xA9 2026 Example Corp\" --version-info OriginalFilename=" +
         id.original_arg + " --version-info FileVersion=" + id.file_version + " --icon " + Quoted(icon) +
         " --execution-level asInvoker";
}

void ExpectIdentity(const std::string& path, const Identity& id, const std::string& what) {
  SCOPED_TRACE(what + ": " + path);
  const Version v = VersionOf(path);
  ASSERT_TRUE(v.ok) << "GetFileVersionInfo failed";
  EXPECT_TRUE(v.company == L"Example Corp");
  EXPECT_TRUE(v.product == id.product);
  EXPECT_TRUE(v.description == id.product + L" file");
  EXPECT_TRUE(v.copyright == kCopyright);
  EXPECT_TRUE(v.original == id.original);
  // Narrowed unit by unit, which compares correctly for the ASCII digits and dots of a version.
  EXPECT_EQ(std::string(v.file_text.begin(), v.file_text.end()), id.file_version);
  EXPECT_TRUE(v.product_text.empty()) << "no ProductVersion string was given";
  EXPECT_EQ(v.file_ms, id.ms);
  EXPECT_EQ(v.file_ls, id.ls);
  EXPECT_EQ(v.product_ms, id.ms) << "the product number follows the file version";
  EXPECT_EQ(v.product_ls, id.ls);
}

// The icon Windows loads from the file: 32 x 32, the author's colours.
void ExpectIcon(const std::string& path, const std::string& what) {
  SCOPED_TRACE(what + ": " + path);
  HICON large = nullptr, small = nullptr;
  // With one icon asked for and both large and small handles given, a full success counts 2.
  ASSERT_EQ(ExtractIconExA(path.c_str(), 0, &large, &small, 1), 2u) << "no icon extracted";
  ICONINFO info = {};
  ASSERT_TRUE(GetIconInfo(large, &info));
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = 32;
  bi.bmiHeader.biHeight = 32;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  // 32 rows of 32 pixels, 4 bytes each, 128 bytes per row.
  std::vector<uint8_t> px(32 * 32 * 4);
  HDC dc = GetDC(nullptr);
  BITMAP bm = {};
  GetObjectA(info.hbmColor, sizeof bm, &bm);
  EXPECT_EQ(bm.bmWidth, 32);
  EXPECT_EQ(GetDIBits(dc, info.hbmColor, 0, 32, px.data(), &bi, DIB_RGB_COLORS), 32);
  ReleaseDC(nullptr, dc);
  // Byte 16 * 128 + 64 is pixel 16 of row 16, near the middle; its byte 0 is blue and byte 2 is
  // red, the colours IconFile wrote.
  EXPECT_EQ(px[16 * 128 + 64], kBlue) << "not the author's icon";
  EXPECT_EQ(px[16 * 128 + 66], kRed) << "not the author's icon";
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  DestroyIcon(large);
  DestroyIcon(small);
}

// "exe=" of the engine's log: where the setup extracted it.
std::string EngineFolder(const std::string& log) {
  // Reads the first exe= line up to its line end or the end of the text; without a backslash in
  // the path the whole path is returned.
  const std::string text = ReadFileText(log);
  const size_t at = text.find("exe=");
  if (at == std::string::npos) return std::string();
  const size_t end = text.find_first_of("\r\n", at);
  const std::string exe = text.substr(at + 4, end - at - 4);
  return exe.substr(0, exe.find_last_of('\\'));
}

// Starts a setup, waits (with a deadline) until its engine has logged, and
// returns the agent file's version from the engine's folder while the
// engine still runs; then waits for the setup's end and gives its exit code.
struct SetupRun {
  Version agent;
  int exit_code = -1;
  std::string log;
};
SetupRun RunSetupAndReadAgent(const std::string& setup, const std::string& engine_log, const std::string& agent) {
  SetupRun r;
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  std::string cmd = Quoted(setup);
  // A failed start returns with agent.ok false and exit_code -1.
  if (!CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return r;
  CloseHandle(pi.hThread);
  // Polls every 100 ms until the engine folder appears in the log, the setup exits, or 60 seconds
  // pass; if the setup ends before the log is written, folder stays empty and agent.ok is false.
  const DWORD deadline = GetTickCount() + 60000;
  std::string folder;
  while (folder.empty() && GetTickCount() < deadline &&
         WaitForSingleObject(pi.hProcess, 100) == WAIT_TIMEOUT)
    folder = EngineFolder(engine_log);
  // Read while the setup is still running, before the setup ends.
  if (!folder.empty()) r.agent = VersionOf(folder + "\\" + agent);
  DWORD code = DWORD(-1);
  // A second deadline of 60 seconds for the setup's end; past it the setup is terminated and
  // exit_code is -1.
  if (WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &code);
  else TerminateProcess(pi.hProcess, 1);
  CloseHandle(pi.hProcess);
  r.exit_code = int(code);
  r.log = ReadFileText(engine_log);
  return r;
}

class IdentityWin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, tmp);
    // The process id keeps concurrent runs in separate folders.
    dir_ = std::string(tmp) + "identity_" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(dir_.c_str(), nullptr);
    const std::string pack = WinProgram("pack.exe"), stub = WinProgram("stub.exe"),
                      engine = WinProgram("testengine.exe");
    // Missing programs do not stop the suite: problem_ is recorded and each test's SetUp fails
    // with it.
    if (pack.empty() || stub.empty() || engine.empty()) {
      problem_ = "pack.exe, stub.exe or testengine.exe not found near " + kdebug::RunningExePath();
      return;
    }
    const std::string icon = dir_ + "\\app.ico";
    WriteFileBytes(icon, IconFile({16, 32}));
    WriteFileBytes(dir_ + "\\payload.txt", "payload 123");
    const std::string base = Quoted(pack) + " build --quiet --stub " + Quoted(stub);
    const std::string engine_entry = " --add-as " + Quoted(engine) + " \"engine.exe* /TE_LOG=" + dir_ +
                                     "\\engine.log /TE_SLEEP=1000 /TE_EXIT=" + std::to_string(kEngineExit) + "\" ";
    struct Build {
      const char* name;
      std::string options;
    } builds[] = {
        {"setup.exe", IdentityOptions(kSetup, icon) + engine_entry + Quoted(dir_ + "\\payload.txt") +
                          " --creates-agent --agent-file app_au.exe --update-url http://127.0.0.1:1/u"
                          " --info-file app.INFO --update-token t --download-token web-token"},
        {"agent.exe", IdentityOptions(kAgent, icon) + " --agent --agent-file agent.exe --info-file app.INFO"
                          " --update-url http://127.0.0.1:1/u --update-token t"},
        {"web.exe", IdentityOptions(kWeb, icon) + " --web-setup --creates-agent --agent-file webagent.exe"
                        " --update-url http://127.0.0.1:1/u --info-file app.INFO --update-token t"
                        " --download-location http://127.0.0.1:1/d --download-file setup.exe"
                        " --download-token web-token"},
    };
    // The first build that fails or leaves no output file stops the loop and sets problem_; the
    // files already built stay for TearDownTestSuite.
    for (const auto& b : builds) {
      const std::string out = dir_ + "\\" + b.name;
      if (RunToEnd(base + " -o " + Quoted(out) + b.options, 60000) != 0 ||
          GetFileAttributesA(out.c_str()) == INVALID_FILE_ATTRIBUTES) {
        problem_ = std::string("pack.exe could not build ") + b.name;
        return;
      }
    }
  }
  static void TearDownTestSuite() {
    // Only these names are deleted; RemoveDirectoryA removes the folder only if nothing else was
    // left in it.
    for (const char* f : {"app.ico", "payload.txt", "setup.exe", "agent.exe", "web.exe", "engine.log"})
      DeleteFileA((dir_ + "\\" + f).c_str());
    RemoveDirectoryA(dir_.c_str());
  }
  void SetUp() override { ASSERT_TRUE(problem_.empty()) << problem_; }

  static constexpr int kEngineExit = 17;
  static std::string dir_, problem_;
};
// Definitions of the static members shared by every test of the suite.
std::string IdentityWin::dir_, IdentityWin::problem_;

TEST_F(IdentityWin, VersionInformationAndIconOfEachFile) {
  ExpectIdentity(dir_ + "\\setup.exe", kSetup, "setup");
  ExpectIdentity(dir_ + "\\agent.exe", kAgent, "agent");
  ExpectIdentity(dir_ + "\\web.exe", kWeb, "web setup");
  for (const char* f : {"setup.exe", "agent.exe", "web.exe"}) ExpectIcon(dir_ + "\\" + f, f);
}

TEST_F(IdentityWin, SetupRunsItsEngineAndItsAgentsKeepTheIdentity) {
  // The setup: extracts, runs the engine, and writes the fresh agent from
  // its own image.
  DeleteFileA((dir_ + "\\engine.log").c_str());
  const SetupRun setup = RunSetupAndReadAgent(dir_ + "\\setup.exe", dir_ + "\\engine.log", "app_au.exe");
  // The engine's exit code 17 must come back as the setup's exit code.
  EXPECT_EQ(setup.exit_code, kEngineExit) << setup.log;
  // payload.txt holds the 11 bytes "payload 123".
  EXPECT_NE(setup.log.find("file=payload.txt 11"), std::string::npos) << setup.log;
  ASSERT_TRUE(setup.agent.ok) << "no agent beside the engine";
  // The fresh agent carries the setup's identity, not kAgent's, because it is made from the
  // setup's own image.
  EXPECT_TRUE(setup.agent.product == kSetup.product);
  EXPECT_EQ(setup.agent.file_ls, kSetup.ls);

  // The web setup takes setup.exe lying beside it; its agent copy is made
  // from the web setup's own image.
  DeleteFileA((dir_ + "\\engine.log").c_str());
  const SetupRun web = RunSetupAndReadAgent(dir_ + "\\web.exe", dir_ + "\\engine.log", "webagent.exe");
  EXPECT_EQ(web.exit_code, kEngineExit) << web.log;
  ASSERT_TRUE(web.agent.ok) << "no agent copy beside the engine";
  EXPECT_TRUE(web.agent.product == kWeb.product);
  EXPECT_TRUE(web.agent.original == kWeb.original);
  EXPECT_EQ(web.agent.file_ms, kWeb.ms);
  EXPECT_EQ(web.agent.file_ls, kWeb.ls);
}

}  // namespace
