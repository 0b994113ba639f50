// A setup file cut short (an interrupted download) under Wine: the real
// stub.exe must show the damaged-package box and end, never believe flags
// read from the bytes that happen to sit where its trailer was.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <time.h>
#include <utime.h>

#include <dirent.h>

#include <memory>
#include <string>
#include <vector>

#include "harness/driver_output.h"
#include "harness/wait.h"
#include "harness/wine.h"
#include "package_writer.h"

namespace {

using harness::FileExists;
using harness::FolderEntries;
using harness::WineTempRoot;
using harness::ReadFile;
using harness::TempDir;
using harness::WinBin;
using harness::WinPath;
using harness::WineProcess;

using harness::Has;


// Sets the file's modification time to today at 03:mm:10 (local) and returns
// the DOS time word that names the run's "SETUP_" folder, so that runs side
// by side (here and in other tests) never share a folder.
unsigned SetTimeOfDay(const std::string& path, int mm) {
  time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  t.tm_hour = 3;
  t.tm_min = mm;
  t.tm_sec = 10;
  t.tm_isdst = -1;
  struct utimbuf times;
  times.actime = times.modtime = mktime(&t);
  EXPECT_EQ(utime(path.c_str(), &times), 0) << path;
  return (3u << 11) | (unsigned(mm) << 5) | 5u;
}

std::string Bytes(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    s[i] = static_cast<char>(seed >> 16);
  }
  return s;
}

harness::Lines Drive(const std::vector<std::string>& commands) {
  harness::ProgramResult r = harness::RunWindowsProgram(WinBin("uidriver.exe"), commands, 120);
  return harness::ParseLines(r.output, r.exit_code);
}

// The built-in text of the damaged-package box (the package's own texts go
// with its trailer).
constexpr const char* kDamagedText = "This indicates that your setup file might be corrupted";

TEST(DamagedPackageE2E, CutSetupShowsTheDamagedBoxAndStartsNothing) {
  struct Case {
    const char* what;
    size_t keep;  // bytes kept of the whole file, filled in below
    std::unique_ptr<TempDir> dir;
    std::string setup, log, temp;
    WineProcess process;
  } cases[] = {
      {"cut by one byte", 0, nullptr, "", "", "", {}},
      {"cut inside the first header block", 0, nullptr, "", "", "", {}},
  };
  const int n = sizeof cases / sizeof cases[0];
  for (int i = 0; i < n; ++i) {
    Case& c = cases[i];
    c.dir.reset(new TempDir);
    c.log = *c.dir / "engine.log";
    packwriter::PackageSpec spec;
    spec.stub = ReadFile(WinBin("stub.exe"));
    ASSERT_FALSE(spec.stub.empty());
    std::string err;
    spec.language_block =
        packwriter::LanguageBlockFromText("[English]\ns1=Extracting cut setup\n", &err);
    ASSERT_TRUE(err.empty()) << err;
    spec.web.agent_file_name = "cut_au.exe";
    spec.entries.push_back(packwriter::File("engine.exe* /TE_LOG=" + WinPath(c.log),
                                            ReadFile(WinBin("testengine.exe"))));
    // Stored noise last: a length read from a cut trailer points into it,
    // where any flag may seem set.
    packwriter::EntrySpec noise = packwriter::File("noise.bin", Bytes(60000, 3 + i));
    noise.compress = false;
    spec.entries.push_back(noise);
    const std::string whole = packwriter::BuildPackage(spec, &err);
    ASSERT_FALSE(whole.empty()) << err;
    c.keep = i == 0 ? whole.size() - 1 : spec.stub.size() + 6;
    c.setup = *c.dir / "cut.exe";
    ASSERT_TRUE(harness::WriteFile(c.setup, whole.substr(0, c.keep)));
    chmod(c.setup.c_str(), 0755);
    c.temp = WineTempRoot() + "/SETUP_" + std::to_string(SetTimeOfDay(c.setup, 41 + i));
    ASSERT_TRUE(c.process.Start(c.setup, {}, 120)) << c.what;
  }
  // Both boxes carry the same text; each answer closes one of them.
  for (int i = 0; i < n; ++i) {
    harness::Lines box = Drive({"--timeout", "60", "--contains", kDamagedText, "wait-box", "read",
                                "click", "0", "wait-gone"});
    ASSERT_EQ(box.exit_code, 0) << "no damaged-package box (" << i + 1 << " of " << n << ")\n"
                                << box.raw;
    EXPECT_EQ(box.Get("caption"), "Error");
    EXPECT_TRUE(Has(box.Get("text"), "Bad CRC!")) << box.Get("text");
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    harness::ProgramResult r = c.process.Wait();
    EXPECT_FALSE(r.timed_out) << "the setup ran on after its box";
    EXPECT_FALSE(FileExists(c.log)) << "the engine ran";
    EXPECT_FALSE(FileExists(c.temp + "/Y_cut.exe")) << "the setup copied itself";
    EXPECT_FALSE(FileExists(c.temp)) << "temporary folder left: " << c.temp;
    // Nothing beside the setup: no agent file, no X_ copy, no trace log.
    EXPECT_EQ(FolderEntries(c.dir->path()), std::vector<std::string>{"cut.exe"});
  }
}

}  // namespace
