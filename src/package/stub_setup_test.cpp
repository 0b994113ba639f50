#include "package/stub_setup.h"

#include <gtest/gtest.h>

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
}

TEST(StubSetup, HandshakeNames) {
  const std::string t = setup::ThreadToken(2416);
  EXPECT_EQ(t, "_2416");
  EXPECT_EQ(setup::CompletionAtomName(t), "VwyaWgxhwpUqrtGzykxZvOefpdc_2416");
  EXPECT_EQ(setup::DialogClassName(t), ".SDialog_Class_Name._2416");
}

TEST(StubSetup, EngineCommandLineTable) {
  const struct {
    const char* entry;
    const char* args;
    bool agent;
    const char* want;
  } cases[] = {
      // "*" with nothing after it and no arguments: one blank before each switch, none at the end
      {"engine.exe*", "", false, R"(C:\T\SETUP_1\engine.exe /TH_ID=_7 /OriginExe="C:\a\setup.exe")"},
      // arguments of the run mark come after the handed-on arguments
      {"engine.exe* /x  ", "/q", false, R"(C:\T\SETUP_1\engine.exe /q /x /TH_ID=_7 /OriginExe="C:\a\setup.exe")"},
      // an /OriginExe= already given is kept, no second one
      {"engine.exe*", "/OriginExe=\"D:\\x.exe\"", false, R"(C:\T\SETUP_1\engine.exe /OriginExe="D:\x.exe" /TH_ID=_7)"},
      // span switches go, the rest stays
      {"engine.exe*", "/SpanCdLvl=2 /SpanDiskFName1=D:\\x.exe /q", false,
       R"(C:\T\SETUP_1\engine.exe /q /TH_ID=_7 /OriginExe="C:\a\setup.exe")"},
      {"engine.exe*", "", true, R"(C:\T\SETUP_1\engine.exe /TH_ID=_7 /OriginExe="C:\a\setup.exe" /AutoUpdateProg)"},
      // an entry without a run mark is taken whole as the program
      {"run.exe", "", false, R"(C:\T\SETUP_1\run.exe /TH_ID=_7 /OriginExe="C:\a\setup.exe")"},
  };
  for (const auto& c : cases) {
    setup::EngineCommandInput in;
    in.temp_folder = "C:\\T\\SETUP_1\\";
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
  EXPECT_EQ(setup::SpanCdCopyCommand("C:\\T\\SETUP_1\\Y_setup.exe", "", "D:\\setup.exe"),
            R"(C:\T\SETUP_1\Y_setup.exe /SpanCdLvl=2 /SpanDiskFName1="D:\setup.exe.001" /OriginExe="D:\setup.exe")");
  EXPECT_EQ(setup::SpanCdCopyCommand("Y.exe", "/q", "D:\\s.exe"),
            R"(Y.exe /q /SpanCdLvl=2 /SpanDiskFName1="D:\s.exe.001" /OriginExe="D:\s.exe")");
  // An explicit first level must not survive ahead of the copy's level 2.
  EXPECT_EQ(setup::SpanCdCopyCommand("Y.exe", "/SpanCdLvl=1 /q /SpanDiskFName1=x", "D:\\s.exe"),
            R"(Y.exe /q /SpanCdLvl=2 /SpanDiskFName1="D:\s.exe.001" /OriginExe="D:\s.exe")");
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
