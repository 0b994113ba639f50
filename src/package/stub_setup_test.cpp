#include "package/stub_setup.h"

#include <gtest/gtest.h>

#include "sys/switches.h"

namespace {

TEST(StubSetup, FormatMegabytesTable) {
  const double MB = 1048576.0;
  const struct { double bytes; const char* text; } cases[] = {
      {5 * MB, "5.00"},  {15 * MB, "15.0"},  {0, "0.000"},      {MB / 2, "0.500"},
      {10 * MB, "10.00"}, {MB, "1.00"},     {-5, "0.000"},     {10 * MB + 1, "10.0"},
      {1234 * MB, "1234.0"}};
  for (const auto& c : cases) EXPECT_EQ(setup::FormatMegabytes(c.bytes), c.text) << c.bytes;
}

TEST(StubSetup, TempFolderUsesTimeOfDayWord) {
  // date word 0x5A21, time word 0x7B3F = 31551
  EXPECT_EQ(setup::SetupTempFolderName("C:\\Temp\\", 0x5A217B3Fu), "C:\\Temp\\SETUP_31551");
  EXPECT_EQ(setup::SetupTempFolderName("C:\\Temp", 0x5A210000u), "C:\\Temp\\SETUP_0");
  // Later choices, for when other runs hold the earlier names.
  EXPECT_EQ(setup::SetupTempFolderName("C:\\Temp\\", 0x5A217B3Fu, 0), "C:\\Temp\\SETUP_31551");
  EXPECT_EQ(setup::SetupTempFolderName("C:\\Temp\\", 0x5A217B3Fu, 1), "C:\\Temp\\SETUP_31551_1");
  EXPECT_EQ(setup::SetupTempFolderName("C:\\Temp", 0, 99), "C:\\Temp\\SETUP_0_99");
}

TEST(StubSetup, HoldNameIsOnePerFolder) {
  const std::string a = setup::SetupTempHoldName("C:\\Temp\\SETUP_5");
  EXPECT_EQ(setup::SetupTempHoldName("c:\\TEMP\\setup_5\\"), a);
  EXPECT_EQ(setup::SetupTempHoldName("C:/Temp/SETUP_5"), a);
  EXPECT_NE(setup::SetupTempHoldName("C:\\Temp\\SETUP_5_1"), a);
  EXPECT_NE(setup::SetupTempHoldName("D:\\Temp\\SETUP_5"), a);
  // Object names take no backslash and are limited in length.
  const std::string deep = setup::SetupTempHoldName("C:\\" + std::string(600, 'x') + "\\SETUP_5");
  EXPECT_EQ(deep.size(), a.size());
  EXPECT_EQ(deep.find('\\'), std::string::npos);
  EXPECT_LT(a.size(), 64u);
}

TEST(StubSetup, BelowFolderTable) {
  const struct {
    const char* path;
    const char* folder;
    bool below;
  } cases[] = {
      {"C:\\Temp\\SETUP_5\\Y_setup.exe", "C:\\Temp\\SETUP_5", true},
      {"c:\\temp\\setup_5\\Y_setup.exe", "C:\\TEMP\\SETUP_5\\", true},  // case, trailing separator
      {"C:/Temp/SETUP_5/a/b.exe", "C:\\Temp\\SETUP_5", true},
      {"C:\\Temp\\SETUP_5_1\\Y_setup.exe", "C:\\Temp\\SETUP_5", false},  // a longer name
      {"C:\\Temp\\SETUP_5", "C:\\Temp\\SETUP_5", false},                  // the folder itself
      {"C:\\Temp\\SETUP_5\\", "C:\\Temp\\SETUP_5", false},
      {"C:\\Temp\\SETUP_", "C:\\Temp\\SETUP_5", false},
      {"C:\\setup.exe", "", false},
      {"", "C:\\Temp", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(setup::IsBelowFolder(c.path, c.folder), c.below) << c.path << " in " << c.folder;
}

TEST(StubSetup, HandshakeNames) {
  const std::string t = setup::ThreadToken(2416);
  EXPECT_EQ(t, "_2416");
  EXPECT_EQ(setup::CompletionAtomName(t), "VwyaWgxhwpUqrtGzykxZvOefpdc_2416");
  EXPECT_EQ(setup::DialogClassName(t), ".SDialog_Class_Name._2416");
}

TEST(StubSetup, EngineCommandLineTable) {
  const char* plain = "C:\\T\\SETUP_1\\";
  const struct {
    const char* folder;
    const char* entry;
    const char* args;
    bool agent;
    const char* want;
  } cases[] = {
      // "*" with nothing after it and no arguments: one blank before each switch, none at the end
      {plain, "engine.exe*", "", false, R"(C:\T\SETUP_1\engine.exe /TH_ID=_7 /OriginExe="C:\a\setup.exe")"},
      // arguments of the run mark come after the handed-on arguments
      {plain, "engine.exe* /x  ", "/q", false, R"(C:\T\SETUP_1\engine.exe /q /x /TH_ID=_7 /OriginExe="C:\a\setup.exe")"},
      // an /OriginExe= already given is kept, no second one
      {plain, "engine.exe*", "/OriginExe=\"D:\\x.exe\"", false, R"(C:\T\SETUP_1\engine.exe /OriginExe="D:\x.exe" /TH_ID=_7)"},
      // span switches go, the rest stays
      {plain, "engine.exe*", "/SpanCdLvl=2 /SpanDiskFName1=D:\\x.exe /q", false,
       R"(C:\T\SETUP_1\engine.exe /q /TH_ID=_7 /OriginExe="C:\a\setup.exe")"},
      // in any letter case
      {plain, "engine.exe*", "/spancdlvl=2 /SPANDISKFNAME1=D:\\x.exe /q", false,
       R"(C:\T\SETUP_1\engine.exe /q /TH_ID=_7 /OriginExe="C:\a\setup.exe")"},
      {plain, "engine.exe*", "", true, R"(C:\T\SETUP_1\engine.exe /TH_ID=_7 /OriginExe="C:\a\setup.exe" /AutoUpdateProg)"},
      // an entry without a run mark is taken whole as the program
      {plain, "run.exe", "", false, R"(C:\T\SETUP_1\run.exe /TH_ID=_7 /OriginExe="C:\a\setup.exe")"},
      // a blank in the folder or in the program name: the program path is quoted
      {"C:\\Users\\John Doe\\Temp\\SETUP_1", "engine.exe* /x", "/q", false,
       R"("C:\Users\John Doe\Temp\SETUP_1\engine.exe" /q /x /TH_ID=_7 /OriginExe="C:\a\setup.exe")"},
      {plain, "my engine.exe*", "", false,
       R"("C:\T\SETUP_1\my engine.exe" /TH_ID=_7 /OriginExe="C:\a\setup.exe")"},
  };
  for (const auto& c : cases) {
    setup::EngineCommandInput in;
    in.temp_folder = c.folder;
    in.run_entry = c.entry;
    in.command_line = c.args;
    in.token = "_7";
    in.own_path = "C:\\a\\setup.exe";
    in.own_is_agent = c.agent;
    EXPECT_EQ(setup::BuildEngineCommand(in), c.want) << c.entry << " | " << c.args;
  }
}

TEST(StubSetup, SpaceQuestion) {
  setup::SpaceQuestionInput in;
  in.folder = "c:\\temp\\SETUP_1";
  in.s2 = "extract to <DRIVE><P>";
  in.s3 = "short on <DRIVE><P>";
  in.s4 = "need <SPACE_REQ>;";
  in.s5 = "free <SPACE_AVAIL>;";
  in.s6 = "go?";
  in.needed = 1048576;
  in.free = 2 * 1048576;
  EXPECT_EQ(setup::SpaceQuestion(in), "") << "enough space and no confirmation asked";
  in.always_confirm = true;
  EXPECT_EQ(setup::SpaceQuestion(in), "extract to C:<P>need 1.00;free 2.00;go?");
  in.always_confirm = false;
  in.free = in.needed;  // exactly as many free bytes as needed is short
  EXPECT_EQ(setup::SpaceQuestion(in), "short on C:<P>need 1.00;free 1.00;go?");
  in.always_confirm = true;  // shortage replaces the notice
  EXPECT_EQ(setup::SpaceQuestion(in).substr(0, 8), "short on");
}

TEST(StubSetup, SpanCdCopyCommand) {
  EXPECT_EQ(setup::SpanCdCopyName("setup.exe"), "Y_setup.exe");
  const char* copy = "C:\\T\\SETUP_1\\Y_s.exe";
  const char* blank_copy = "C:\\Users\\John Doe\\Temp\\SETUP_1\\Y_s.exe";
  const struct {
    const char* copy;
    const char* args;
    const char* want;
  } cases[] = {
      {copy, "", R"(C:\T\SETUP_1\Y_s.exe /SpanCdLvl=2 /SpanDiskFName1="D:\s.exe.001" /OriginExe="D:\s.exe")"},
      {copy, "/q", R"(C:\T\SETUP_1\Y_s.exe /q /SpanCdLvl=2 /SpanDiskFName1="D:\s.exe.001" /OriginExe="D:\s.exe")"},
      // An explicit first level must not survive ahead of the copy's level 2,
      // in any letter case, with a blank before "=" or given twice.
      {copy, "/SpanCdLvl=1 /q /SpanDiskFName1=x",
       R"(C:\T\SETUP_1\Y_s.exe /q /SpanCdLvl=2 /SpanDiskFName1="D:\s.exe.001" /OriginExe="D:\s.exe")"},
      {copy, "/spancdlvl=1 /q /spandiskfname1=x",
       R"(C:\T\SETUP_1\Y_s.exe /q /SpanCdLvl=2 /SpanDiskFName1="D:\s.exe.001" /OriginExe="D:\s.exe")"},
      {copy, "/SPANCDLVL =1 /q /SpanCdLvl=1",
       R"(C:\T\SETUP_1\Y_s.exe /q /SpanCdLvl=2 /SpanDiskFName1="D:\s.exe.001" /OriginExe="D:\s.exe")"},
      // A form only the reader sees through (quotes in the name): ours go first.
      {copy, "/\"SpanCdLvl\"=1 /q",
       R"(C:\T\SETUP_1\Y_s.exe /SpanCdLvl=2 /SpanDiskFName1="D:\s.exe.001" /OriginExe="D:\s.exe" /"SpanCdLvl"=1 /q)"},
      // A copy in a folder with a blank is started by its quoted path.
      {blank_copy, "/q",
       R"("C:\Users\John Doe\Temp\SETUP_1\Y_s.exe" /q /SpanCdLvl=2 /SpanDiskFName1="D:\s.exe.001" /OriginExe="D:\s.exe")"},
  };
  for (const auto& c : cases) {
    const std::string cmd = setup::SpanCdCopyCommand(c.copy, c.args, "D:\\s.exe");
    EXPECT_EQ(cmd, c.want) << c.args;
    // What the copy itself will read: level 2 and the first disk file.
    EXPECT_EQ(SwitchNumber(cmd, c.copy, "/SpanCdLvl=", 1), 2) << cmd;
    EXPECT_EQ(SwitchText(cmd, c.copy, "/SpanDiskFName1=", ""), "D:\\s.exe.001") << cmd;
  }
}

TEST(StubSetup, ExtractionVerdictAndExitCode) {
  using setup::ExtractVerdict;
  struct Case {
    const char* what;
    bool checksum_good, damaged, cancelled;
    uint32_t refused, failed_saves;
    const char* run_entry;
    ExtractVerdict verdict;
    uint32_t exit_code;
    uint32_t not_started_code;  // when the engine then cannot be started
  };
  const Case cases[] = {
      {"all well", true, false, false, 0, 0, "engine.exe*", ExtractVerdict::kRunEngine, 0, 204},
      {"bad checksum", false, false, false, 0, 0, "", ExtractVerdict::kBadPackage, 201, 204},
      {"damaged", false, true, false, 0, 0, "", ExtractVerdict::kBadPackage, 201, 204},
      // Damage wins over everything else that went wrong.
      {"damaged with a refused name", false, true, false, 1, 1, "", ExtractVerdict::kBadPackage,
       201, 203},
      {"refused name", true, false, false, 1, 0, "", ExtractVerdict::kRefusedName, 202, 204},
      {"refused name and a cancelled disk", true, false, true, 2, 0, "",
       ExtractVerdict::kRefusedName, 202, 204},
      // The user cancelled a disk prompt: quietly, code 0.
      {"cancelled", true, false, true, 0, 0, "", ExtractVerdict::kCancelled, 0, 204},
      {"cancelled after a failed write", true, false, true, 0, 1, "", ExtractVerdict::kCancelled,
       0, 203},
      {"nothing to run", true, false, false, 0, 0, "", ExtractVerdict::kNothingToRun, 0, 204},
      {"nothing to run, writes failed", true, false, false, 0, 3, "",
       ExtractVerdict::kWriteFailed, 203, 203},
      // The engine still runs after a failed write of another file.
      {"a write failed, engine there", true, false, false, 0, 1, "engine.exe*",
       ExtractVerdict::kRunEngine, 0, 203},
  };
  for (const Case& c : cases) {
    unpack::ExtractResult r;
    r.checksum_good = c.checksum_good;
    r.damaged = c.damaged;
    r.cancelled = c.cancelled;
    r.refused_names = c.refused;
    r.failed_saves = c.failed_saves;
    r.run_entry = c.run_entry;
    const ExtractVerdict v = setup::JudgeExtraction(r);
    EXPECT_EQ(static_cast<int>(v), static_cast<int>(c.verdict)) << c.what;
    EXPECT_EQ(setup::ExitCodeOf(v), c.exit_code) << c.what;
    EXPECT_EQ(setup::EngineNotStartedCode(r), c.not_started_code) << c.what;
  }
}

TEST(StubSetup, EngineNotStartedText) {
  EXPECT_EQ(setup::EngineNotStartedText("C:\\T\\e.exe", "Bad format"),
            "<B>Unable to start the setup program!</B><P>C:\\T\\e.exe<P><P>Bad format");
  EXPECT_EQ(setup::EngineNotStartedText("C:\\T\\e.exe", ""),
            "<B>Unable to start the setup program!</B><P>C:\\T\\e.exe");
}

std::string ImageWithEndPointer(size_t size, uint32_t end) {
  std::string img(size, 'x');
  img[0] = 'M'; img[1] = 'Z';
  for (int i = 248; i < 256; ++i) img[i] = 0;
  for (int i = 0; i < 4; ++i) img[252 + i] = char((end >> (8 * i)) & 0xFF);
  return img;
}

TEST(StubSetup, AgentCopyImage) {
  // signature of 500 bytes after the package end is cut; the agent byte is set
  std::string img = ImageWithEndPointer(4000, 3500);
  std::string copy = setup::AgentCopyImage(img);
  ASSERT_EQ(copy.size(), 3500u);
  EXPECT_EQ(copy[3500 - 5], 1);
  EXPECT_EQ(copy.substr(0, 3495), img.substr(0, 3495));
  // 10000 or more bytes after the pointer are not cut
  copy = setup::AgentCopyImage(ImageWithEndPointer(13500, 3500));
  EXPECT_EQ(copy.size(), 13500u);
  EXPECT_EQ(copy[13500 - 5], 1);
  // no pointer: the whole file, never an empty one
  copy = setup::AgentCopyImage(ImageWithEndPointer(4000, 0));
  EXPECT_EQ(copy.size(), 4000u);
  EXPECT_EQ(copy[4000 - 5], 1);
}

TEST(StubSetup, DownloadQuestionSize) {
  const std::string s11 = "Size: <SIZE> MB";
  EXPECT_EQ(setup::DownloadQuestion(s11, "0"), "Size: 0.000 MB");
  EXPECT_EQ(setup::DownloadQuestion(s11, "abc"), "Size: 0.000 MB");
  EXPECT_EQ(setup::DownloadQuestion(s11, "15728640"), "Size: 15.0 MB");
  EXPECT_EQ(setup::DownloadQuestion(s11, "99999999999999999999999"), "Size: 0.000 MB");
}

}  // namespace
