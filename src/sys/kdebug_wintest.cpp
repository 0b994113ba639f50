#include "sys/kdebug_win.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sys/win64_win.h"
#include "sys/win_handle.h"

namespace {

struct Received {
  WPARAM wparam;
  std::string text;
};
std::vector<Received>* g_received = nullptr;

LRESULT CALLBACK FakeViewerProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kdebug::DebugMessageId() && g_received) {
    char text[256];
    UINT n = GlobalGetAtomNameA(static_cast<ATOM>(lp), text, sizeof text);
    g_received->push_back({wp, std::string(text, n)});
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

// A ".KDebug." window in this process: the channel's SendMessage then runs
// FakeViewerProc directly.
class FakeViewer : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = FakeViewerProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = kdebug::kViewerClass;
    RegisterClassA(&wc);
    window_.reset(CreateWindowExA(0, kdebug::kViewerClass, "test viewer", WS_POPUP, 0, 0, 10, 10,
                                  nullptr, nullptr, GetModuleHandleA(nullptr), nullptr));
    ASSERT_TRUE(window_.valid());
    if (kdebug::FindViewer() != window_.get())
      GTEST_SKIP() << "another debug viewer is running";
    g_received = &received_;
  }
  void TearDown() override {
    g_received = nullptr;
    window_.reset();
    UnregisterClassA(kdebug::kViewerClass, GetModuleHandleA(nullptr));
  }
  std::vector<Received> received_;
  WindowHandle window_;
};

TEST_F(FakeViewer, LongLineArrivesAsThreePiecesAndTheAtomsAreDeleted) {
  std::string line;
  for (int i = 0; i < 300; ++i) line += static_cast<char>('a' + i % 26);
  line.replace(0, 10, "QzKdbgTest");  // not an atom anyone else holds
  DebugLine(line);
  ASSERT_EQ(received_.size(), 3u);
  EXPECT_EQ(received_[0].text, line.substr(0, 128));
  EXPECT_EQ(received_[1].text, line.substr(128, 128));
  EXPECT_EQ(received_[2].text, line.substr(256) + "\r\n");
  for (const Received& r : received_) {
    EXPECT_EQ(r.wparam, 1u);
    EXPECT_EQ(GlobalFindAtomA(r.text.c_str()), 0) << "atom left behind: " << r.text;
  }
}

TEST_F(FakeViewer, AgentLineAndReportForms) {
  AgentDebugLine(" ==== STUB START ====> cmd<");
  DebugWrite("1234");
  DebugWrite(" abc");
  EXPECT_EQ(received_.size(), 1u);  // pieces wait for the line end
  DebugLine("<");
  ReportException("boom", "YieldX", "");
  DebugLineF("FileLen=%d", 4096);
  ASSERT_EQ(received_.size(), 4u);
  EXPECT_EQ(received_[0].text,
            std::to_string(GetCurrentProcessId()) + " ==== STUB START ====> cmd<\r\n");
  EXPECT_EQ(received_[1].text, "1234 abc<\r\n");
  EXPECT_EQ(received_[2].text, " ---  [ Method = YieldX ]  [ ErrMsg = boom ] \r\n");
  EXPECT_EQ(received_[3].text, "FileLen=4096\r\n");
}

TEST_F(FakeViewer, VersionFailureIsReportedOnTheChannel) {
  // This test program carries no version resource.
  EXPECT_EQ(GetExeVersion(""), "");
  std::string all;
  for (const Received& r : received_) all += r.text;
  EXPECT_NE(all.find(" ---  [ Method = Utils.GetExeVersion() ]  [ Remark = "), std::string::npos)
      << all;
  EXPECT_NE(all.find("win_unit_tests.exe ]  [ ErrMsg = "), std::string::npos) << all;
}

std::string ReadWhole(const std::string& path) {
  FileHandle f(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr));
  if (!f) return std::string();
  std::string data(GetFileSize(f.get(), nullptr), '\0');
  DWORD got = 0;
  if (!data.empty() && !ReadFile(f.get(), &data[0], static_cast<DWORD>(data.size()), &got, nullptr))
    return std::string();
  data.resize(got);
  return data;
}

TEST(KDebugTraceWin, AppendsBesideTheExecutableOnlyWhenEnabled) {
  std::string path = kdebug::TraceFilePath(kdebug::RunningExePath());
  ASSERT_NE(path.find("\\X_win_unit_tests.log"), std::string::npos) << path;
  DeleteFileA(path.c_str());
  bool saved = TraceEnabled;

  TraceEnabled = false;
  WriteTrace("off");
  EXPECT_EQ(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);

  TraceEnabled = true;
  WriteTrace("first");
  WriteTrace("second");
  std::string text = ReadWhole(path);

  // Unwritable (a folder of that name): ignored, nothing else happens.
  DeleteFileA(path.c_str());
  ASSERT_TRUE(CreateDirectoryA(path.c_str(), nullptr));
  WriteTrace("lost");
  EXPECT_EQ(GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY,
            static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  RemoveDirectoryA(path.c_str());
  TraceEnabled = saved;

  char tid[16];
  snprintf(tid, sizeof tid, "%5lu", GetCurrentThreadId());
  std::string tail1 = std::string(" ") + tid + "   first\r\n";
  std::string tail2 = std::string(" ") + tid + "   second\r\n";
  // "dd/mm/yy HH:NN:SS" is 17 characters.
  ASSERT_EQ(text.size(), 17 + tail1.size() + 17 + tail2.size()) << text;
  EXPECT_EQ(text.substr(17, tail1.size()), tail1);
  EXPECT_EQ(text.substr(17 + tail1.size() + 17), tail2);
  SYSTEMTIME st;
  GetLocalTime(&st);
  char year[3];
  snprintf(year, sizeof year, "%02u", st.wYear % 100);
  EXPECT_EQ(text.substr(6, 2), year);
}

}  // namespace
