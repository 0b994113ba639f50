// The setup run end to end under Wine: the real stub.exe with a package made
// by the package writer, the test engine as the installation engine and the
// UI driver as the user. Every stub run costs several seconds (the run waits
// on purpose between its steps), so independent runs go side by side.
//
// Each setup file gets its own time of day as modification time: the
// temporary folder is named after it (SETUP_ + the DOS time word), so the
// test knows the folder in advance and runs in parallel never share one.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <utime.h>

#include <cstdio>
#include <cstdlib>

#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "harness/driver_output.h"
#include "harness/wait.h"
#include "harness/wine.h"
#include "package_writer.h"

namespace {

using harness::FileExists;
using harness::LinuxPathOfDriveC;
using harness::FolderEntries;
using harness::WineTempRoot;
using harness::ReadFile;
using harness::RunWindowsProgram;
using harness::TempDir;
using harness::WinBin;
using harness::WinPath;
using harness::WineProcess;

using harness::Has;

bool HasValue(const std::vector<std::string>& values, const std::string& v) {
  for (const auto& x : values)
    if (x == v) return true;
  return false;
}

// Bounded wait for something that follows a process's end (detached
// children, self-deletion).
template <typename Check>
bool Eventually(Check check, int seconds = 60) {
  return harness::Eventually(check, seconds);
}

// ---- Wine's side of the file system ----------------------------------------


// Sets the file's modification time to today at 03:mm:ss (local) and
// returns the DOS time word the stub derives its temporary folder from.
unsigned SetTimeOfDay(const std::string& path, int mm, int ss = 10) {
  time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  t.tm_hour = 3;
  t.tm_min = mm;
  t.tm_sec = ss;
  t.tm_isdst = -1;
  struct utimbuf times;
  times.actime = times.modtime = mktime(&t);
  EXPECT_EQ(utime(path.c_str(), &times), 0) << path;
  return (3u << 11) | (unsigned(mm) << 5) | unsigned(ss / 2);
}

std::string SetupTempFolder(unsigned time_word) {
  return WineTempRoot() + "/SETUP_" + std::to_string(time_word);
}

// ---- Packages ------------------------------------------------------------------

// Exit codes of a setup run whose engine did not run.
constexpr int kExitDamagedPackage = 201;
constexpr int kExitRefusedName = 202;
constexpr int kExitEngineNotStarted = 204;

const uint32_t kReadmeDate = packwriter::DosDateTime(2021, 3, 4, 5, 6, 8);
const uint32_t kDataDate = packwriter::DosDateTime(2019, 12, 31, 23, 59, 58);

std::string Bytes(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    s[i] = static_cast<char>(seed >> 16);
  }
  return s;
}

// The engine entry: the test engine logging into `log` with extra switches.
packwriter::EntrySpec Engine(const std::string& log, const std::string& switches = "") {
  std::string name = "engine.exe* /TE_LOG=" + WinPath(log);
  if (!switches.empty()) name += " " + switches;
  return packwriter::File(name, ReadFile(WinBin("testengine.exe")));
}

packwriter::PackageSpec BaseSpec(const std::string& language = "") {
  packwriter::PackageSpec spec;
  spec.stub = ReadFile(WinBin("stub.exe"));
  EXPECT_FALSE(spec.stub.empty());
  if (!language.empty()) {
    std::string err;
    spec.language_block = packwriter::LanguageBlockFromText("[English]\n" + language, &err);
    EXPECT_TRUE(err.empty()) << err;
  }
  return spec;
}

// Writes the setup and gives it its own temporary folder name.
std::string WriteSetup(const packwriter::PackageSpec& spec, const std::string& path, int minute,
                       unsigned* time_word) {
  std::string err;
  EXPECT_TRUE(packwriter::BuildPackageFile(spec, path, &err)) << err;
  chmod(path.c_str(), 0755);
  *time_word = SetTimeOfDay(path, minute);
  return path;
}

// ---- What the engine saw ---------------------------------------------------------

struct EngineRun {
  std::map<std::string, std::string> values;  // cmdline, cwd, exe, show, token, atom
  std::map<std::string, std::string> files;   // name -> "size date"
  std::string Get(const std::string& key) const {
    auto it = values.find(key);
    return it == values.end() ? "" : it->second;
  }
};

std::vector<EngineRun> ReadEngineLog(const std::string& path) {
  std::vector<EngineRun> runs;
  std::istringstream in(ReadFile(path));
  std::string line;
  EngineRun run;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "end") {
      runs.push_back(run);
      run = EngineRun();
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "file") {
      const size_t blank = value.find(' ');
      run.files[value.substr(0, blank)] = blank == std::string::npos ? "" : value.substr(blank + 1);
    } else {
      run.values[key] = value;
    }
  }
  return runs;
}

// ---- The user ----------------------------------------------------------------------

using harness::Lines;

Lines Parse(const harness::ProgramResult& r) { return harness::ParseLines(r.output, r.exit_code); }

Lines Drive(const std::vector<std::string>& commands) {
  return Parse(RunWindowsProgram(WinBin("uidriver.exe"), commands, 120));
}

// Waits for the message box whose text contains `tag`, reads it and presses `button`.
Lines AnswerBox(const std::string& tag, const std::string& button) {
  return Drive({"--timeout", "60", "--contains", tag, "wait-box", "read", "click", button,
                "wait-gone"});
}

// Watches a main window from its appearance until it is gone, reading it
// about every 50 ms; the readings' visible= values tell whether it was ever
// shown. The driver starts before the setup, so it is waiting when the
// window appears; a foreground run shows the window for at least two
// seconds.
class WindowWatch {
 public:
  explicit WindowWatch(const std::string& window_class) {
    std::vector<std::string> cmds = {"--timeout", "40", "wait-window", window_class};
    for (int i = 0; i < 200; ++i) {
      cmds.insert(cmds.end(), {"window", window_class, "sleep", "50"});
    }
    started_ = driver_.Start(WinBin("uidriver.exe"), cmds, 120);
  }
  // The readings (the driver stops at the first failed reading, that is
  // once the window is gone).
  Lines Readings() {
    if (!started_) return {};
    return Parse(driver_.Wait());
  }

 private:
  WineProcess driver_;
  bool started_ = false;
};

int CountOf(const std::vector<std::string>& v, const std::string& value) {
  int n = 0;
  for (const auto& s : v) n += s == value;
  return n;
}

// Sets HKCU\Software\Delvanor\Tarsen\SpanDisk ForcePrompt for the life of
// the object (the value is removed afterwards).
class ForcePromptSetting {
 public:
  explicit ForcePromptSetting(const std::string& value) {
    harness::ProgramResult r = RunWindowsProgram(
        "reg", {"add", kKey, "/v", "ForcePrompt", "/t", "REG_SZ", "/d", value, "/f"}, 60);
    ok_ = r.exit_code == 0;
  }
  ~ForcePromptSetting() { RunWindowsProgram("reg", {"delete", kKey, "/v", "ForcePrompt", "/f"}, 60); }
  bool ok() const { return ok_; }

 private:
  static constexpr const char* kKey = "HKCU\\Software\\Delvanor\\Tarsen\\SpanDisk";
  bool ok_ = false;
};

// ---- Tests --------------------------------------------------------------------------

TEST(SetupRunE2E, NormalRunHandsTheEngineItsFilesAndEndsWithItsCode) {
  TempDir dir;
  const std::string log = dir / "engine.log";
  packwriter::PackageSpec spec = BaseSpec();
  spec.entries.push_back(Engine(log, "/TE_EXIT=42 /TE_SLEEP=4000"));
  spec.entries.push_back(packwriter::File("readme.txt", "Read me first.\r\n", kReadmeDate));
  spec.entries.push_back(packwriter::File("data.bin", Bytes(300000, 7), kDataDate));
  packwriter::EntrySpec stored = packwriter::File("stored.dat", Bytes(5000, 9), kReadmeDate);
  stored.compress = false;
  spec.entries.push_back(stored);
  unsigned word = 0;
  // A blank in the name: /OriginExe= must quote the path.
  const std::string setup = WriteSetup(spec, dir / "my setup.exe", 1, &word);
  const std::string temp = SetupTempFolder(word);
  ASSERT_FALSE(WineTempRoot().empty());

  WindowWatch watch(WinPath(setup));
  WineProcess first;
  ASSERT_TRUE(first.Start(setup, {"/extra"}, 120));
  ASSERT_TRUE(Eventually([&] { return FileExists(log); })) << "the engine never started";

  // A second start of the same setup meets the first one's window and ends
  // at once, leaving the first run and its folder alone.
  harness::ProgramResult second = RunWindowsProgram(setup, {"/extra"}, 60);
  EXPECT_FALSE(second.timed_out);
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_TRUE(first.Running()) << "the first run ended while the engine still ran";
  EXPECT_TRUE(FileExists(temp + "/engine.exe")) << "the second instance touched the folder";

  harness::ProgramResult r = first.Wait();
  EXPECT_FALSE(r.timed_out) << r.output;
  EXPECT_EQ(r.exit_code, 42) << "the engine's exit code is the setup's";
  EXPECT_FALSE(FileExists(temp)) << "the temporary folder outlived the run: " << temp;

  const std::vector<EngineRun> runs = ReadEngineLog(log);
  ASSERT_EQ(runs.size(), 1u) << "exactly one engine run:\n" << ReadFile(log);
  const EngineRun& e = runs[0];
  const std::string exe = e.Get("exe");
  const std::string folder = exe.substr(0, exe.find_last_of('\\'));
  EXPECT_EQ(LinuxPathOfDriveC(folder), temp) << "extracted into " << folder;
  EXPECT_EQ(exe, folder + "\\engine.exe");
  ASSERT_EQ(e.Get("token").compare(0, 1, "_"), 0) << e.Get("token");
  EXPECT_EQ(e.Get("cmdline"), folder + "\\engine.exe /extra /TE_LOG=" + WinPath(log) +
                                  " /TE_EXIT=42 /TE_SLEEP=4000 /TH_ID=" + e.Get("token") +
                                  " /OriginExe=\"" + WinPath(setup) + "\"");
  EXPECT_EQ(e.Get("cwd"), WinPath(dir.path())) << "the engine runs in the caller's folder";
  EXPECT_EQ(e.Get("show"), "5") << "SW_SHOW in a foreground run";
  EXPECT_EQ(e.Get("atom"), "present");
  EXPECT_EQ(e.files.size(), 4u);
  EXPECT_EQ(e.files.at("engine.exe").substr(0, e.files.at("engine.exe").find(' ')),
            std::to_string(ReadFile(WinBin("testengine.exe")).size()));
  const std::map<std::string, std::string> expected = {
      {"readme.txt", "16 " + packwriter::FormatDosDateTime(kReadmeDate)},
      {"data.bin", "300000 " + packwriter::FormatDosDateTime(kDataDate)},
      {"stored.dat", "5000 " + packwriter::FormatDosDateTime(kReadmeDate)}};
  for (const auto& [name, size_date] : expected) {
    ASSERT_EQ(e.files.count(name), 1u) << name;
    EXPECT_EQ(e.files.at(name), size_date) << name;
  }

  // The watch read the window until it was gone. Whether a reading caught
  // the window shown, and its children with it, depends on scheduling; what
  // must hold is that it was shown at some point with its progress bar, and
  // that no reading ever saw the activity bar (the package does not ask for
  // it) shown.
  const Lines seen = watch.Readings();
  EXPECT_TRUE(HasValue(seen.All("visible"), "1"))
      << "the main window was never shown during extraction\n" << seen.raw;
  bool bar_shown = false;
  for (const std::string& child : seen.All("child")) {
    if (Has(child, "progress32|") && Has(child, "|1|70,38,392,13")) bar_shown = true;
    EXPECT_FALSE(Has(child, "progress32|") && Has(child, "|1|416,20,46,13"))
        << "the activity bar showed\n" << seen.raw;
  }
  EXPECT_TRUE(bar_shown) << "the progress bar never showed\n" << seen.raw;
}

TEST(SetupRunE2E, SpaceQuestionNoExtractsNothingYesRuns) {
  TempDir dir;
  const std::string log = dir / "engine.log";
  packwriter::PackageSpec spec = BaseSpec();
  spec.option_bits = kOptConfirmTempExtraction;
  spec.entries.push_back(Engine(log, "/TE_EXIT=7"));
  spec.entries.push_back(packwriter::File("data.bin", Bytes(100000, 3)));
  unsigned word = 0;
  const std::string setup = WriteSetup(spec, dir / "ask.exe", 2, &word);
  const std::string temp = SetupTempFolder(word);

  {
    WineProcess run;
    ASSERT_TRUE(run.Start(setup, {}, 120));
    Lines box = AnswerBox("Tarsen will extract files", "No");
    ASSERT_EQ(box.exit_code, 0) << box.raw;
    EXPECT_EQ(box.Get("caption"), "Confirm");
    const std::string text = box.Get("text");
    EXPECT_TRUE(Has(text, "Tarsen will extract files to your Temp Drive (C:)")) << text;
    EXPECT_TRUE(Has(text, "Estimated space required on your Temp drive is:")) << text;
    EXPECT_TRUE(Has(text, "Free space available on your Temp drive is:")) << text;
    EXPECT_TRUE(Has(text, "Continue with Setup?")) << text;
    EXPECT_FALSE(Has(text, "<DRIVE>") || Has(text, "<SPACE_REQ>") || Has(text, "<SPACE_AVAIL>"))
        << text;
    EXPECT_EQ(box.Get("buttons"), "Yes|No");
    harness::ProgramResult r = run.Wait();
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(FileExists(log)) << "No must not start the engine";
    EXPECT_FALSE(FileExists(temp)) << temp;
  }
  {
    WineProcess run;
    ASSERT_TRUE(run.Start(setup, {}, 120));
    // While the question is up nothing has been extracted yet.
    Lines box = Drive({"--timeout", "60", "--contains", "Tarsen will extract files", "wait-box"});
    ASSERT_EQ(box.exit_code, 0) << box.raw;
    EXPECT_TRUE(FolderEntries(temp).empty()) << "files extracted before the answer";
    box = AnswerBox("Tarsen will extract files", "Yes");
    ASSERT_EQ(box.exit_code, 0) << box.raw;
    harness::ProgramResult r = run.Wait();
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 7);
    const std::vector<EngineRun> runs = ReadEngineLog(log);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].files.count("data.bin"), 1u);
    EXPECT_FALSE(FileExists(temp));
  }
}

struct DamageCase {
  const char* what;
  const char* s7;        // the package's own "Bad CRC!" text
  const char* box_tag;   // a text only this case's box contains
  bool crc_box;          // the "Bad CRC!" box, else the failed-save box
  void (*make)(packwriter::PackageSpec*);  // adds the damage; may be null
  void (*after)(const std::string& path);  // applied to the written file
  const char* outside;   // Linux path (relative to drive_c, or "TEMP/..." for the
                         // temporary root) that must not appear; may be empty
  int exit_code;         // how the run ends
};

void NoChange(const std::string&) {}

void Truncate(const std::string& path) {
  const std::string bytes = ReadFile(path);
  // Cut inside the last data entry, trailer and all.
  ASSERT_TRUE(harness::WriteFile(path, bytes.substr(0, bytes.size() - 20000)));
}

void CorruptZlib(packwriter::PackageSpec* spec) {
  std::string stored, err;
  ASSERT_TRUE(packwriter::EncodeEntry(packwriter::File("broken.bin", Bytes(60000, 5)), &stored, &err))
      << err;
  std::string payload = stored.substr(4);
  for (size_t i = payload.size() / 3; i < payload.size() / 3 + 64; ++i) payload[i] ^= 0x5A;
  packwriter::EntrySpec entry = packwriter::File("broken.bin", "");
  entry.raw_payload = payload;
  spec->entries.push_back(entry);
}

void DotDotName(packwriter::PackageSpec* spec) {
  spec->entries.push_back(packwriter::File("..\\evil_parent.txt", "escaped"));
}

void DriveName(packwriter::PackageSpec* spec) {
  spec->entries.push_back(packwriter::File("C:\\evil_drive.txt", "escaped"));
}

TEST(SetupRunE2E, DamagedPackagesShowTheirBoxAndStartNoEngine) {
  const DamageCase cases[] = {
      // The trailer goes with the end of the file, and with it the package's
      // own texts: the built-in text shows.
      {"truncated", "case truncated", "This indicates that your setup file might be corrupted",
       true, nullptr, Truncate, "", kExitDamagedPackage},
      {"corrupt zlib stream", "case zlib", "case zlib", true, CorruptZlib, NoChange, "",
       kExitDamagedPackage},
      // Refused names: the one failed-save box, no "Bad CRC!", no engine.
      {"name with ..", "", "evil_parent.txt", false, DotDotName, NoChange, "TEMP/evil_parent.txt",
       kExitRefusedName},
      {"name with a drive", "", "evil_drive.txt", false, DriveName, NoChange, "evil_drive.txt",
       kExitRefusedName},
  };
  const int n = sizeof cases / sizeof cases[0];
  struct Run {
    std::unique_ptr<TempDir> dir;
    std::string setup, log, temp;
    WineProcess process;
  };
  std::vector<Run> runs(n);
  for (int i = 0; i < n; ++i) {
    Run& run = runs[i];
    run.dir.reset(new TempDir);
    run.log = *run.dir / "engine.log";
    packwriter::PackageSpec spec = BaseSpec(std::string("s7=Bad CRC!<P>") + cases[i].s7 + "\n");
    // The engine comes first: a later problem must still keep it from running.
    spec.entries.push_back(Engine(run.log));
    spec.entries.push_back(packwriter::File("good.txt", "fine", kReadmeDate));
    if (cases[i].make) cases[i].make(&spec);
    spec.entries.push_back(packwriter::File("tail.bin", Bytes(40000, 11)));
    unsigned word = 0;
    run.setup = WriteSetup(spec, *run.dir / "damaged.exe", 10 + i, &word);
    cases[i].after(run.setup);
    SetTimeOfDay(run.setup, 10 + i);
    run.temp = SetupTempFolder(word);
    ASSERT_TRUE(run.process.Start(run.setup, {}, 120)) << cases[i].what;
  }
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(cases[i].what);
    Lines box = AnswerBox(cases[i].box_tag, "0");
    ASSERT_EQ(box.exit_code, 0) << box.raw;
    const std::string text = box.Get("text");
    if (cases[i].crc_box) {
      EXPECT_EQ(box.Get("caption"), "Error");
      EXPECT_TRUE(Has(text, "Bad CRC!\\r\\n" + std::string(cases[i].box_tag))) << text;
    } else {
      EXPECT_TRUE(Has(text, "Unable to save Extracted File!")) << text;
      EXPECT_FALSE(Has(text, "Bad CRC!")) << text;
    }
  }
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(cases[i].what);
    Run& run = runs[i];
    harness::ProgramResult r = run.process.Wait();
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, cases[i].exit_code);
    EXPECT_FALSE(FileExists(run.log)) << "the engine ran";
    EXPECT_FALSE(FileExists(run.temp)) << "temporary folder left: " << run.temp;
    const std::string outside = cases[i].outside;
    if (outside.compare(0, 5, "TEMP/") == 0) {
      EXPECT_FALSE(FileExists(WineTempRoot() + "/" + outside.substr(5)));
    } else if (!outside.empty()) {
      EXPECT_FALSE(FileExists(std::string(WINE_STATE_DIR) + "/prefix/drive_c/" + outside));
    }
    EXPECT_EQ(FolderEntries(run.dir->path()).size(), 1u) << "only the setup itself";
  }
}

// Two setups whose files share a time of day (files dated 00:00:00 all do)
// name the same temporary folder. The second run must take another one
// instead of emptying the first one's under its running engine.
TEST(SetupRunE2E, SameTimeWordRunsSideBySideInTheirOwnFolders) {
  TempDir dir;
  struct Run {
    std::string log, setup;
    unsigned word = 0;
    WineProcess process;
  } runs[2];
  const char* names[2] = {"first.exe", "second.exe"};
  const char* payload[2] = {"one.txt", "two.txt"};
  for (int i = 0; i < 2; ++i) {
    Run& run = runs[i];
    run.log = dir / (std::string("engine") + std::to_string(i) + ".log");
    packwriter::PackageSpec spec = BaseSpec();
    // The first engine outlives the second run's whole extraction.
    spec.entries.push_back(Engine(run.log, i == 0 ? "/TE_EXIT=31 /TE_SLEEP=6000 /TE_RELOG" : "/TE_EXIT=32 /TE_RELOG"));
    spec.entries.push_back(packwriter::File(payload[i], Bytes(20000, 5 + i), kReadmeDate));
    // Minute 57: no other test's setup has this time word.
    run.setup = WriteSetup(spec, dir / names[i], 57, &run.word);
  }
  ASSERT_EQ(runs[0].word, runs[1].word);

  ASSERT_TRUE(runs[0].process.Start(runs[0].setup, {}, 120));
  ASSERT_TRUE(Eventually([&] { return FileExists(runs[0].log); })) << "the first engine never started";
  ASSERT_TRUE(runs[1].process.Start(runs[1].setup, {}, 120));
  for (int i = 0; i < 2; ++i) {
    harness::ProgramResult r = runs[i].process.Wait();
    EXPECT_FALSE(r.timed_out) << names[i];
    EXPECT_EQ(r.exit_code, 31 + i) << names[i];
  }

  std::string folders[2];
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(names[i]);
    const std::vector<EngineRun> seen = ReadEngineLog(runs[i].log);
    ASSERT_EQ(seen.size(), 2u) << ReadFile(runs[i].log);
    const std::string exe = seen[0].Get("exe");
    folders[i] = exe.substr(0, exe.find_last_of('\\'));
    // At its start and at its end, the engine finds exactly its own files.
    for (const EngineRun& at : seen) {
      EXPECT_EQ(at.files.size(), 2u) << ReadFile(runs[i].log);
      EXPECT_EQ(at.files.count(payload[i]), 1u) << ReadFile(runs[i].log);
      EXPECT_EQ(at.files.count("engine.exe"), 1u) << ReadFile(runs[i].log);
    }
    EXPECT_FALSE(FileExists(LinuxPathOfDriveC(folders[i]))) << "left behind: " << folders[i];
  }
  EXPECT_EQ(LinuxPathOfDriveC(folders[0]), SetupTempFolder(runs[0].word));
  EXPECT_EQ(LinuxPathOfDriveC(folders[1]), SetupTempFolder(runs[1].word) + "_1");
}

// With the pauses users know, and with an author's quick start: a quick
// start drops the pauses only, never the hold of the engine's dialog window,
// the handshake or the exit code.
TEST(SetupRunE2E, DialogWindowHoldsTheCleanUp) {
  for (const bool quick : {false, true}) {
    SCOPED_TRACE(quick ? "quick start" : "default pauses");
    TempDir dir;
    const std::string log = dir / "engine.log";
    packwriter::PackageSpec spec = BaseSpec();
    if (quick) spec.option_bits |= kOptQuickStart;
    // The dialog stays until the test closes it (a minute at most), so no
    // pause below can outlast it.
    spec.entries.push_back(Engine(log, "/TE_DIALOG=60000 /TE_EXIT=3 /TE_ATOM"));
    unsigned word = 0;
    const std::string setup = WriteSetup(spec, dir / "dialog.exe", quick ? 35 : 20, &word);
    const std::string temp = SetupTempFolder(word);

    WineProcess run;
    ASSERT_TRUE(run.Start(setup, {}, 120));
    ASSERT_TRUE(Eventually([&] { return FileExists(log); }));
    std::vector<EngineRun> runs;
    ASSERT_TRUE(Eventually([&] {
      runs = ReadEngineLog(log);
      return !runs.empty();
    }));
    const std::string dialog = ".SDialog_Class_Name." + runs[0].Get("token");
    // The engine process ends as soon as its dialog window is up; without the
    // hold the stub would have cleaned up within about two seconds (at once
    // with a quick start). The pause gives a missing hold the time to show;
    // the hold itself lasts until the dialog is closed below, however slow
    // the machine.
    Lines seen = Drive({"wait-window", dialog, "sleep", "3500", "window", dialog});
    ASSERT_EQ(seen.exit_code, 0) << seen.raw;
    EXPECT_TRUE(FileExists(temp + "/engine.exe")) << "cleaned up while the dialog was open";
    EXPECT_TRUE(run.Running());

    Lines gone = Drive({"post", dialog, "16", "0", "0", "wait-gone-window", dialog});
    EXPECT_EQ(gone.exit_code, 0) << gone.raw;
    harness::ProgramResult r = run.Wait();
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_FALSE(FileExists(temp));
    EXPECT_EQ(runs[0].Get("atom"), "present");
    EXPECT_EQ(runs[0].Get("cmdline").find("/TH_ID=" + runs[0].Get("token")) != std::string::npos, true)
        << runs[0].Get("cmdline");
  }
}

TEST(SetupRunE2E, AtomRemovedByTheEngineDeletesTheStartUpShortcut) {
  // With and without the engine deleting the atom, side by side.
  struct Case {
    bool delete_atom;
    std::unique_ptr<TempDir> dir;
    std::string setup, startup, update;
    WineProcess process;
  } cases[2];
  for (int i = 0; i < 2; ++i) {
    Case& c = cases[i];
    c.delete_atom = i == 0;
    c.dir.reset(new TempDir);
    c.startup = *c.dir / "Startup App.lnk";
    c.update = *c.dir / "update.lnk";
    ASSERT_TRUE(harness::WriteFile(c.startup, "link"));
    ASSERT_TRUE(harness::WriteFile(c.update, "link"));
    // Names come from the web block's info file name: app.INFO, app.original.
    ASSERT_TRUE(harness::WriteFile(*c.dir / "app.original",
                                   "[UnInstall]\r\nStartUpLink=" + WinPath(c.startup) +
                                       "\r\nCheckforNewUpdateLink=" + WinPath(c.update) + "\r\n"));
    ASSERT_TRUE(harness::WriteFile(*c.dir / "app.INFO",
                                   "[NewSetup]\r\nRemoveStartUpShortcut=1\r\n"
                                   "RemoveCheckForNewUpdateShortcut=0\r\n"));
    packwriter::PackageSpec spec = BaseSpec();
    spec.web.info_file_name = "app.INFO";
    spec.entries.push_back(Engine(*c.dir / "engine.log", c.delete_atom ? "/TE_ATOM" : ""));
    unsigned word = 0;
    c.setup = WriteSetup(spec, *c.dir / "setup.exe", 21 + i, &word);
    ASSERT_TRUE(c.process.Start(c.setup, {}, 120));
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.delete_atom ? "atom deleted" : "atom kept");
    harness::ProgramResult r = c.process.Wait();
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0);
    const std::vector<EngineRun> runs = ReadEngineLog(*c.dir / "engine.log");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].Get("atom"), "present");
    EXPECT_EQ(FileExists(c.startup), !c.delete_atom);
    EXPECT_TRUE(FileExists(c.update)) << "RemoveCheckForNewUpdateShortcut is 0";
  }
}

TEST(SetupRunE2E, HiddenRunShowsNoWindowAndAsksNothing) {
  // The switch and the web block's hidden flag, side by side; both packages
  // ask for confirmation, which a hidden run never does.
  struct Case {
    const char* what;
    bool by_switch;
    std::unique_ptr<TempDir> dir;
    std::string setup;
    WineProcess process;
    std::unique_ptr<WindowWatch> watch;
  } cases[2] = {{"/hide", true, nullptr, "", {}, nullptr},
                {"HiddenSetup", false, nullptr, "", {}, nullptr}};
  for (int i = 0; i < 2; ++i) {
    Case& c = cases[i];
    c.dir.reset(new TempDir);
    packwriter::PackageSpec spec = BaseSpec();
    spec.option_bits = kOptConfirmTempExtraction;
    spec.web.hidden_setup = !c.by_switch;
    spec.entries.push_back(Engine(*c.dir / "engine.log", "/TE_EXIT=9"));
    spec.entries.push_back(packwriter::File("data.bin", Bytes(200000, 1)));
    unsigned word = 0;
    c.setup = WriteSetup(spec, *c.dir / "quiet.exe", 23 + i, &word);
    c.watch.reset(new WindowWatch(WinPath(c.setup)));
    ASSERT_TRUE(c.process.Start(c.setup, c.by_switch ? std::vector<std::string>{"/hide"}
                                                     : std::vector<std::string>{},
                                120));
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A question would wait for an answer that never comes: the time limit ends it.
    harness::ProgramResult r = c.process.Wait();
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 9);
    const std::vector<EngineRun> runs = ReadEngineLog(*c.dir / "engine.log");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].Get("show"), "0") << "the engine starts with SW_HIDE";
    const std::vector<std::string> seen = c.watch->Readings().All("visible");
    EXPECT_FALSE(seen.empty()) << "the window was never seen";
    EXPECT_EQ(CountOf(seen, "1"), 0) << "the main window was shown";
  }
}

struct DiskSet {
  int disks = 3;
  bool cd = false;
  size_t part_size = 150000;
  uint64_t disk_size = 0;            // instead of `disks`: fill each disk up to this
  std::optional<uint32_t> checksum;  // stored in every disk file
};

// A disk set, built in `dir`, with the engine and three data files.
std::vector<std::string> WriteDiskSet(const TempDir& dir, const std::string& name, int minute,
                                      const DiskSet& set, unsigned* word) {
  packwriter::PackageSpec spec = BaseSpec("s7=Bad CRC!<P>case checksum\n");
  spec.entries.push_back(Engine(dir / "engine.log"));
  for (int i = 1; i <= 3; ++i)
    spec.entries.push_back(
        packwriter::File("part" + std::to_string(i) + ".bin", Bytes(set.part_size, i)));
  spec.checksum = set.checksum;
  packwriter::DiskSetOptions options;
  options.disks = set.disk_size ? 0 : set.disks;
  options.disk_size = set.disk_size;
  options.cd = set.cd;
  std::vector<std::string> written;
  std::string err;
  EXPECT_TRUE(packwriter::BuildDiskSetFiles(spec, options, dir / name, &written, &err)) << err;
  for (const auto& f : written) chmod(f.c_str(), 0755);
  *word = SetTimeOfDay(dir / name, minute);
  return written;
}

void ExpectAllParts(const EngineRun& run) {
  for (const char* f : {"engine.exe", "part1.bin", "part2.bin", "part3.bin"})
    EXPECT_EQ(run.files.count(f), 1u) << f;
}

TEST(SetupRunE2E, DiskSetsAndTheTwoLevelCdStart) {
  // Side by side: a complete three-disk set (no question), a set whose third
  // disk is missing (question, Cancel), a set whose second disk fails its
  // checksum (only files up to 51200 bytes are summed, so a small later
  // disk) and a CD set started at level 1. The ForcePrompt run comes last,
  // alone: the setting holds for every set in the prefix.
  TempDir full_dir, short_dir, bad_dir, cd_dir;
  unsigned full_word = 0, short_word = 0, bad_word = 0, cd_word = 0;
  DiskSet bad_set;
  bad_set.part_size = 8000;
  bad_set.checksum = 777;
  {
    // Disk 1: the stub, the engine and part1; disk 2: part2 and part3.
    std::string engine, err;
    ASSERT_TRUE(packwriter::EncodeEntry(Engine(bad_dir / "engine.log"), &engine, &err)) << err;
    bad_set.disk_size = ReadFile(WinBin("stub.exe")).size() + engine.size() + 9500;
  }
  DiskSet cd_set;
  cd_set.disks = 2;
  cd_set.cd = true;
  const std::vector<std::string> full = WriteDiskSet(full_dir, "disks.exe", 30, {}, &full_word);
  const std::vector<std::string> partial = WriteDiskSet(short_dir, "disks.exe", 31, {}, &short_word);
  const std::vector<std::string> bad = WriteDiskSet(bad_dir, "disks.exe", 33, bad_set, &bad_word);
  const std::vector<std::string> cd = WriteDiskSet(cd_dir, "cdsetup.exe", 32, cd_set, &cd_word);
  ASSERT_EQ(full.size(), 3u);
  ASSERT_EQ(partial.size(), 3u);
  ASSERT_EQ(bad.size(), 2u);
  ASSERT_LE(ReadFile(bad[1]).size(), 51200u);
  ASSERT_EQ(cd.size(), 3u);  // level 1, .001, .002
  ASSERT_EQ(rename(partial[2].c_str(), (short_dir / "elsewhere").c_str()), 0);

  WineProcess full_run, short_run, bad_run, cd_run;
  ASSERT_TRUE(full_run.Start(full[0], {}, 120));
  ASSERT_TRUE(short_run.Start(partial[0], {}, 120));
  ASSERT_TRUE(bad_run.Start(bad[0], {}, 120));
  // A level switch in another letter case must not reach the copy ahead of
  // its own level 2: the copy would copy itself again, without end.
  ASSERT_TRUE(cd_run.Start(cd[0], {"/spancdlvl=1", "/q"}, 120));

  Lines box = AnswerBox("DISK #3", "Cancel");
  ASSERT_EQ(box.exit_code, 0) << box.raw;
  EXPECT_EQ(box.Get("caption"), "Attention");
  EXPECT_TRUE(Has(box.Get("text"), "Please insert DISK #3 and press OK to continue"))
      << box.Get("text");
  EXPECT_TRUE(HasValue(box.All("bold"), "DISK #3")) << box.raw;
  EXPECT_EQ(box.Get("buttons"), "OK|Cancel");

  Lines crc = AnswerBox("case checksum", "0");
  ASSERT_EQ(crc.exit_code, 0) << crc.raw;
  EXPECT_EQ(crc.Get("caption"), "Error");

  {
    SCOPED_TRACE("complete set");
    harness::ProgramResult r = full_run.Wait();
    EXPECT_FALSE(r.timed_out);
    const std::vector<EngineRun> runs = ReadEngineLog(full_dir / "engine.log");
    ASSERT_EQ(runs.size(), 1u);
    ExpectAllParts(runs[0]);
    EXPECT_FALSE(FileExists(SetupTempFolder(full_word)));
  }
  {
    SCOPED_TRACE("cancelled at disk 3");
    harness::ProgramResult r = short_run.Wait();
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(FileExists(short_dir / "engine.log")) << "the engine ran after Cancel";
    EXPECT_FALSE(FileExists(SetupTempFolder(short_word)));
  }
  {
    SCOPED_TRACE("second disk fails its checksum");
    harness::ProgramResult r = bad_run.Wait();
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, kExitDamagedPackage);
    EXPECT_FALSE(FileExists(bad_dir / "engine.log")) << "the engine ran";
    EXPECT_FALSE(FileExists(SetupTempFolder(bad_word)));
  }
  {
    SCOPED_TRACE("CD set");
    // Level 1 only copies itself and starts the copy.
    harness::ProgramResult r = cd_run.Wait();
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0);
    const std::string log = cd_dir / "engine.log";
    ASSERT_TRUE(Eventually([&] { return !ReadEngineLog(log).empty(); })) << "level 2 never ran";
    const EngineRun e = ReadEngineLog(log)[0];
    ExpectAllParts(e);
    const std::string exe = e.Get("exe");
    const std::string folder = exe.substr(0, exe.find_last_of('\\'));
    const std::string temp = SetupTempFolder(cd_word);
    EXPECT_EQ(LinuxPathOfDriveC(folder), temp) << "level 2 extracts into the setup folder";
    // The origin is the level-1 file on the CD; the span switches are gone.
    EXPECT_EQ(e.Get("cmdline"), folder + "\\engine.exe /q /OriginExe=\"" + WinPath(cd[0]) +
                                    "\" /TE_LOG=" + WinPath(log) + " /TH_ID=" + e.Get("token"));
    EXPECT_EQ(e.files.count("Y_cdsetup.exe"), 1u) << "the level-2 copy runs from there";
    EXPECT_EQ(e.files.count("Y_Y_cdsetup.exe"), 0u) << "the copy copied itself";
    EXPECT_EQ(ReadEngineLog(log).size(), 1u) << "exactly one engine run";
    EXPECT_TRUE(Eventually([&] { return !FileExists(temp + "/Y_cdsetup.exe"); }))
        << "the level-2 copy did not delete itself";
    EXPECT_TRUE(Eventually([&] { return !FileExists(temp); })) << "nor its folder";
  }

  // ForcePrompt: the question comes although every disk is there.
  ForcePromptSetting force("1");
  ASSERT_TRUE(force.ok());
  const std::string full_log = full_dir / "engine.log";
  std::remove(full_log.c_str());
  WineProcess forced;
  ASSERT_TRUE(forced.Start(full[0], {}, 120));
  for (const char* disk : {"DISK #2", "DISK #3"}) {
    Lines b = AnswerBox(disk, "OK");
    ASSERT_EQ(b.exit_code, 0) << disk << "\n" << b.raw;
    EXPECT_TRUE(HasValue(b.All("bold"), disk)) << b.raw;
  }
  harness::ProgramResult r = forced.Wait();
  EXPECT_FALSE(r.timed_out);
  const std::vector<EngineRun> runs = ReadEngineLog(full_log);
  ASSERT_EQ(runs.size(), 1u);
  ExpectAllParts(runs[0]);
  EXPECT_FALSE(FileExists(SetupTempFolder(full_word)));
}

// How a setup run ends, told by its exit code alone: the engine's own code
// whenever it ran (also one that looks like a failure code of the setup),
// 0 when the user said No, a code of its own for each kind of failure. The
// runs go side by side; each box has a text of its own.
TEST(SetupRunE2E, ExitCodesTellHowTheRunEnded) {
  struct Case {
    const char* what;
    const char* language;  // language lines of the package
    uint8_t option_bits;
    const char* run_name;  // the run entry's name field
    bool real_engine;      // the test engine, else a text file under that name
    void (*make)(packwriter::PackageSpec*);  // more damage; may be null
    std::vector<std::string> args;
    const char* box_tag;   // the box to answer, "" for none
    const char* button;
    int exit_code;
    bool engine_runs;
  };
  const Case cases[] = {
      {"the engine's own code", "", 0, "engine.exe* /TE_EXIT=77", true, nullptr, {}, "", "", 77,
       true},
      {"an engine code that looks like a failure", "", 0, "engine.exe* /TE_EXIT=204", true,
       nullptr, {}, "", "", 204, true},
      {"No to the space question", "s2=Exit table asks<P>\n", kOptConfirmTempExtraction,
       "engine.exe*", true, nullptr, {}, "Exit table asks", "No", 0, false},
      {"damaged package", "s7=Bad CRC!<P>exit table damaged\n", 0, "engine.exe*", true,
       CorruptZlib, {}, "exit table damaged", "0", kExitDamagedPackage, false},
      {"engine cannot be started", "", 0, "exittable_notes.txt*", false, nullptr, {},
       "exittable_notes.txt", "0", kExitEngineNotStarted, false},
      // A hidden run asks nothing, but this it reports.
      {"engine cannot be started, hidden run", "", 0, "exittable_hidden.txt*", false, nullptr,
       {"/hide"}, "exittable_hidden.txt", "0", kExitEngineNotStarted, false},
  };
  const int n = sizeof cases / sizeof cases[0];
  struct Run {
    std::unique_ptr<TempDir> dir;
    std::string log, temp;
    WineProcess process;
  };
  std::vector<Run> runs(n);
  for (int i = 0; i < n; ++i) {
    const Case& c = cases[i];
    Run& run = runs[i];
    run.dir.reset(new TempDir);
    run.log = *run.dir / "engine.log";
    packwriter::PackageSpec spec = BaseSpec(c.language);
    spec.option_bits = c.option_bits;
    std::string name = c.run_name;
    if (c.real_engine) {
      name += " /TE_LOG=" + WinPath(run.log);
      spec.entries.push_back(packwriter::File(name, ReadFile(WinBin("testengine.exe"))));
    } else {
      spec.entries.push_back(packwriter::File(name, "Not a program.\r\n"));
    }
    spec.entries.push_back(packwriter::File("data.bin", Bytes(20000, 4)));
    if (c.make) c.make(&spec);
    unsigned word = 0;
    WriteSetup(spec, *run.dir / "codes.exe", 40 + i, &word);
    run.temp = SetupTempFolder(word);
    ASSERT_TRUE(run.process.Start(*run.dir / "codes.exe", c.args, 120)) << c.what;
  }
  for (int i = 0; i < n; ++i) {
    const Case& c = cases[i];
    if (!*c.box_tag) continue;
    SCOPED_TRACE(c.what);
    Lines box = AnswerBox(c.box_tag, c.button);
    EXPECT_EQ(box.exit_code, 0) << box.raw;
    if (c.exit_code == kExitEngineNotStarted) {
      EXPECT_EQ(box.Get("caption"), "Error");
      EXPECT_TRUE(Has(box.Get("text"), "Unable to start the setup program!")) << box.raw;
    }
  }
  for (int i = 0; i < n; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    harness::ProgramResult r = runs[i].process.Wait();
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(FileExists(runs[i].log), c.engine_runs);
    EXPECT_FALSE(FileExists(runs[i].temp)) << "temporary folder left: " << runs[i].temp;
  }
}

// A temporary folder with a blank in it, as a user name with a blank gives,
// and a program at the shorter name that the system tries first for an
// unquoted path: the engine and the CD set's second level must be started
// by their quoted paths, never the decoy.
TEST(SetupRunE2E, TempFolderWithABlankStartsProgramsByQuotedPaths) {
  const std::string drive_c = std::string(WINE_STATE_DIR) + "/prefix/drive_c";
  const std::string stem = "e2eq" + std::to_string(getpid());
  const std::string temp = drive_c + "/" + stem + " tmp";
  const std::string decoy = drive_c + "/" + stem + ".exe";
  ASSERT_EQ(mkdir(temp.c_str(), 0755), 0) << temp;
  ASSERT_TRUE(harness::WriteFile(decoy, ReadFile(WinBin("testengine.exe"))));
  struct CleanUp {
    std::string temp, decoy;
    ~CleanUp() {
      std::remove(decoy.c_str());
      const std::string cmd = "rm -rf '" + temp + "'";
      if (std::system(cmd.c_str()) != 0) std::remove(temp.c_str());
    }
  } clean_up{temp, decoy};
  const std::string temp_win = "C:\\" + stem + " tmp";

  // Runs a program with TMP and TEMP set to the folder with the blank.
  auto start = [&](WineProcess& p, const TempDir& dir, const std::string& exe) {
    const std::string bat = dir / "run.bat";
    EXPECT_TRUE(harness::WriteFile(bat, "@set TMP=" + temp_win + "\r\n@set TEMP=" + temp_win +
                                            "\r\n@\"" + WinPath(exe) + "\" /q\r\n"
                                            "@exit /b %errorlevel%\r\n"));
    return p.Start("cmd", {"/c", WinPath(bat)}, 120);
  };

  TempDir plain_dir, cd_dir;
  const std::string plain_log = plain_dir / "engine.log";
  packwriter::PackageSpec spec = BaseSpec();
  spec.entries.push_back(Engine(plain_log, "/TE_EXIT=5"));
  unsigned plain_word = 0, cd_word = 0;
  const std::string setup = WriteSetup(spec, plain_dir / "blank.exe", 50, &plain_word);
  DiskSet cd_set;
  cd_set.disks = 2;
  cd_set.cd = true;
  const std::vector<std::string> cd = WriteDiskSet(cd_dir, "cdblank.exe", 51, cd_set, &cd_word);
  ASSERT_EQ(cd.size(), 3u);

  WineProcess plain_run, cd_run;
  ASSERT_TRUE(start(plain_run, plain_dir, setup));
  ASSERT_TRUE(start(cd_run, cd_dir, cd[0]));

  harness::ProgramResult r = plain_run.Wait();
  EXPECT_FALSE(r.timed_out) << r.output;
  EXPECT_EQ(r.exit_code, 5) << r.output;
  std::vector<EngineRun> runs = ReadEngineLog(plain_log);
  ASSERT_EQ(runs.size(), 1u) << ReadFile(plain_log);
  const std::string folder = temp_win + "\\SETUP_" + std::to_string(plain_word);
  EXPECT_EQ(runs[0].Get("exe"), folder + "\\engine.exe") << "the decoy ran";
  EXPECT_EQ(runs[0].Get("cmdline").compare(0, folder.size() + 14, "\"" + folder + "\\engine.exe\" "),
            0)
      << runs[0].Get("cmdline");

  r = cd_run.Wait();
  EXPECT_FALSE(r.timed_out) << r.output;
  EXPECT_EQ(r.exit_code, 0) << r.output;
  const std::string cd_log = cd_dir / "engine.log";
  if (!Eventually([&] { return !ReadEngineLog(cd_log).empty(); })) {
    // Say what there was instead: a box the second level put up, and what
    // the first level left in the temporary folder.
    std::string entries;
    for (const std::string& e : FolderEntries(temp)) entries += " " + e;
    FAIL() << "the second level never ran; temporary folder:" << entries
           << "; box: " << Drive({"--timeout", "2", "wait-box", "read"}).raw;
  }
  runs = ReadEngineLog(cd_log);
  ASSERT_EQ(runs.size(), 1u);
  const std::string cd_folder = temp_win + "\\SETUP_" + std::to_string(cd_word);
  EXPECT_EQ(runs[0].Get("exe"), cd_folder + "\\engine.exe");
  EXPECT_EQ(runs[0].files.count("Y_cdblank.exe"), 1u);
  EXPECT_TRUE(Eventually([&] {
    return !FileExists(temp + "/SETUP_" + std::to_string(cd_word));
  })) << "the second level did not clean up";
}

}  // namespace
