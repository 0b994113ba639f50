// The real stub.exe as an agent under Wine: numbered requests sent to its
// main window by the UI driver read and write the settings file beside it
// and set the override slots; agentview.exe prints the agent's view of the
// same folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "harness/driver_output.h"
#include "harness/wait.h"
#include "harness/wine.h"
#include "package_writer.h"

namespace {

using harness::ReadFile;
using harness::RunWindowsProgram;
using harness::TempDir;
using harness::WinBin;
using harness::WinPath;
using harness::WineProcess;
using harness::WriteFile;

constexpr uint8_t kTrace = 0x10;

// An agent file named "settings_au.exe" by its package (window classes of
// its own, apart from the other agent tests); started under that name it
// only starts its X_ copy, under any other name it runs its main window.
std::string WriteAgent(const TempDir& dir, const std::string& name, uint8_t bits) {
  packwriter::PackageSpec spec;
  spec.stub = ReadFile(WinBin("stub.exe"));
  EXPECT_FALSE(spec.stub.empty());
  std::string err;
  spec.language_block = packwriter::LanguageBlockFromText("[English]\ns0=Agent Settings E2E\n", &err);
  EXPECT_TRUE(err.empty()) << err;
  spec.web.update_url = "http://127.0.0.1:9/updates/";
  spec.web.agent_file_name = "settings_au.exe";
  spec.web.info_file_name = "Product.v2.INFO";
  spec.entries.push_back(packwriter::File("testengine.exe*", ReadFile(WinBin("testengine.exe"))));
  spec.option_bits = bits;
  spec.is_auto_update_agent = true;
  const std::string path = dir / name;
  EXPECT_TRUE(packwriter::BuildPackageFile(spec, path, &err)) << err;
  chmod(path.c_str(), 0755);
  return path;
}

using harness::Has;

harness::Lines Drive(const std::vector<std::string>& commands) {
  harness::ProgramResult r = RunWindowsProgram(WinBin("uidriver.exe"), commands, 90);
  return harness::ParseLines(r.output, r.exit_code);
}

// Closes a main window the way a user would: the first request is refused.
void CloseTwice(const std::string& cls) {
  harness::Lines d = Drive({"send", cls, "16", "0", "0", "send", cls, "16", "0", "0",
                            "wait-gone-window", cls});
  EXPECT_EQ(d.exit_code, 0) << d.raw;
}

const char kOriginal[] =
    "[OriginalSetup]\r\n"
    "VersionOriginal=2147483648\r\n"
    "ProbeSecondsInterval=3600\r\n"
    "ReAskSecondsInterval=abc\r\n"
    "ProbeSecondsLast=4294967301\r\n"
    "ReAskSecondsLast=-7\r\n"
    "[AutoUpdate]\r\n"
    "s11=Download PROG_NAME?\r\n";

TEST(AgentSettingsE2E, RequestsReadAndWriteTheSettingsFile) {
  TempDir dir;
  // The agent's running X_ copy: test mode read at start, window, self-deletion.
  const std::string file = WriteAgent(dir, "X_settings_au.exe", kTrace);
  ASSERT_TRUE(WriteFile(dir / "Product.original", kOriginal));
  ASSERT_TRUE(WriteFile(dir / "Product.v2.INFO", "[NewSetup]\r\nVersionNew=102\r\n"));
  const std::string cls = ".AutoUpdate.X_settings_au";
  WineProcess agent;
  ASSERT_TRUE(agent.Start(file, {}, 120));

  // Reads: each answer is the value with its type applied, low 32 bits.
  harness::Lines r = Drive({"wait-window", cls,
                            "request", cls, "4", "0",     // VersionOriginal: 2^31 is negative
                            "request", cls, "5", "0",     // VersionNew from the .INFO file
                            "request", cls, "8", "0",     // ProbeSecondsInterval
                            "request", cls, "9", "0",     // ReAskSecondsInterval: not a number
                            "request", cls, "10", "0",    // ProbeSecondsLast: 2^32 + 5
                            "request", cls, "11", "0",    // ReAskSecondsLast
                            "request", cls, "6", "0", "request", cls, "16", "5"});
  ASSERT_EQ(r.exit_code, 0) << r.raw;
  const std::vector<std::string> want = {"-2147483648", "102", "3600", "0", "5", "-7", "0", "0"};
  EXPECT_EQ(r.All("result"), want) << r.raw;
  EXPECT_EQ(ReadFile(dir / "Product.original"), kOriginal) << "reads and codes 6, 16 write nothing";

  // Writes, then the same keys read back; the file is read anew every time.
  ASSERT_TRUE(WriteFile(dir / "Product.v2.INFO", "[NewSetup]\r\nVersionNew=103\r\n"));
  harness::Lines w = Drive({"request", cls, "12", "-1",
                            "request", cls, "13", "86400",
                            "request", cls, "14", "1000000000",
                            "request", cls, "15", "-2147483648",
                            "request", cls, "8", "0", "request", cls, "9", "0",
                            "request", cls, "10", "0", "request", cls, "11", "0",
                            "request", cls, "5", "0"});
  ASSERT_EQ(w.exit_code, 0) << w.raw;
  const std::vector<std::string> want_w = {"0", "0", "0", "0", "-1", "86400", "1000000000",
                                           "-2147483648", "103"};
  EXPECT_EQ(w.All("result"), want_w) << w.raw;
  const std::string ini = ReadFile(dir / "Product.original");
  for (const char* line : {"ProbeSecondsInterval=-1", "ReAskSecondsInterval=86400",
                           "ProbeSecondsLast=1000000000", "__ProbeSecondsLast=08-SEP-1931 01:46:40",
                           "ReAskSecondsLast=-2147483648", "__ReAskSecondsLast=11-DEC-1831 20:45:52",
                           "VersionOriginal=2147483648", "s11=Download PROG_NAME?"})
    EXPECT_TRUE(Has(ini, std::string(line) + "\r\n")) << line << "\n" << ini;
  EXPECT_FALSE(Has(ReadFile(dir / "Product.v2.INFO"), "Seconds")) << "the .INFO file is only read";

  // Override slots 0..5: the low byte of the value.
  harness::Lines o = Drive({"request", cls, "20", "1", "request", cls, "22", "0",
                            "request", cls, "25", "257", "request", cls, "23", "-1"});
  ASSERT_EQ(o.exit_code, 0) << o.raw;
  EXPECT_EQ(o.All("result"), std::vector<std::string>(4, "0")) << o.raw;

  CloseTwice(cls);
  EXPECT_EQ(agent.Wait().exit_code, 0);
  const std::string trace = ReadFile(dir / "X_settings_au.log");
  EXPECT_TRUE(Has(trace, " X CheckTestMode")) << trace;
  EXPECT_TRUE(Has(trace, "TransientOverrides=|1|255|255|255|255|255|255|255|\r\n")) << trace;
  EXPECT_TRUE(Has(trace, "TransientOverrides=|1|255|0|255|255|255|255|255|\r\n")) << trace;
  // 257 sets slot 5 to 1; -1 sets slot 3 to 255, which it already was.
  size_t n = 0;
  for (size_t at = trace.find("TransientOverrides=|1|255|0|255|255|1|255|255|\r\n");
       at != std::string::npos; at = trace.find("TransientOverrides=|1|255|0|255|255|1|", at + 1))
    ++n;
  EXPECT_EQ(n, 2u) << trace;
}

TEST(AgentSettingsE2E, MissingSettingsFileReadsDefaultsAndAWriteCreatesIt) {
  TempDir dir;
  const std::string file = WriteAgent(dir, "settings_fresh.exe", 0);
  const std::string cls = ".AutoUpdate.settings_fresh";
  WineProcess agent;
  ASSERT_TRUE(agent.Start(file, {}, 120));
  harness::Lines r = Drive({"wait-window", cls, "request", cls, "4", "0", "request", cls, "5", "0",
                            "request", cls, "12", "60", "request", cls, "8", "0"});
  ASSERT_EQ(r.exit_code, 0) << r.raw;
  EXPECT_EQ(r.All("result"), (std::vector<std::string>{"0", "0", "0", "60"})) << r.raw;
  EXPECT_TRUE(Has(ReadFile(dir / "Product.original"), "ProbeSecondsInterval=60"));
  CloseTwice(cls);
  EXPECT_EQ(agent.Wait().exit_code, 0);
}

TEST(AgentSettingsE2E, AgentViewPrintsNamesTestModeAndTypedKeys) {
  TempDir dir;
  const std::string file = WriteAgent(dir, "settings_au.exe", 0);
  ASSERT_TRUE(WriteFile(dir / "Product.original", kOriginal));
  ASSERT_TRUE(WriteFile(dir / "Product.v2.INFO",
                        "[NewSetup]\r\nVersionNew=102\r\nRequestConfirmationBeforeInstall=yes\r\n"
                        "BackgroundUpdate=1\r\n[General]\r\nAutoInform=01\r\n"));
  harness::ProgramResult r = RunWindowsProgram(WinBin("agentview.exe"), {WinPath(file)}, 60);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string folder = WinPath(dir.path()) + "\\";
  const std::string lines[] = {
      "AgentFolder=" + folder,
      "InfoFileName=Product.v2.INFO",
      "InfoFilePath=" + folder + "Product.v2.INFO",
      "InfoFile=found",
      "OriginalFileName=Product.original",
      "OriginalFile=found",
      "TransientOverrides=|255|255|255|255|255|255|255|255|",
      "VersionOriginal=-2147483648  ; 32-bit integer, default 0, file: 2147483648",
      "ReAskSecondsInterval=0  ; 64-bit integer, default 0, file: abc",
      "ProbeSecondsLast=4294967301  ; 64-bit integer, default 0",
      "s11=Download PROG_NAME?  ; text, default \"\"",
      "VersionNew=102  ; 32-bit integer, default 0",
      "RequestConfirmationBeforeInstall=FALSE  ; flag, default 0, slot 2, file: yes",
      "BackgroundUpdate=TRUE  ; flag, default 0, slot 3",
      "AutoInform=1  ; 64-bit integer, default 0, file: 01",
      "AutoInformW=360  ; 32-bit integer, default 360, default",
  };
  for (const std::string& l : lines) EXPECT_TRUE(Has(r.output, l + "\r\n")) << l << "\n" << r.output;
  // The test mode of this machine, whichever it is.
  EXPECT_TRUE(Has(r.output, "TestMode=TRUE\r\n") || Has(r.output, "TestMode=FALSE\r\n")) << r.output;
  EXPECT_EQ(ReadFile(dir / "Product.original"), kOriginal) << "a view writes nothing";

  // A folder and an information file name instead of an agent file.
  harness::ProgramResult f =
      RunWindowsProgram(WinBin("agentview.exe"), {WinPath(dir.path()), "Other.INFO"}, 60);
  ASSERT_EQ(f.exit_code, 0) << f.output;
  EXPECT_TRUE(Has(f.output, "OriginalFileName=Other.original\r\n")) << f.output;
  EXPECT_TRUE(Has(f.output, "OriginalFile=missing\r\n")) << f.output;
  EXPECT_TRUE(Has(f.output, "VersionOriginal=0  ; 32-bit integer, default 0, default\r\n")) << f.output;

  harness::ProgramResult bad = RunWindowsProgram(WinBin("agentview.exe"), {}, 60);
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_TRUE(Has(bad.output, "Usage:")) << bad.output;
  harness::ProgramResult none =
      RunWindowsProgram(WinBin("agentview.exe"), {WinPath(dir / "nothing.exe")}, 60);
  EXPECT_EQ(none.exit_code, 2);
  EXPECT_TRUE(Has(none.output, "error=no such file")) << none.output;
}

}  // namespace
