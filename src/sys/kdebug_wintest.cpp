/*
 * Tests the Windows debug channel against a popup window in this process that stands in for the
 * viewer: its window procedure turns each registered debug message back into text by reading the
 * atom's name and records it in the fixture's vector. The piece tests run through
 * SendPieceToWindow, directly or via TextDevice with SendThroughWindow as its sink. The
 * ViewerCache test swaps the desktop search for a counting finder and drives the tick count by
 * hand. The trace test writes real lines next to the test executable and checks their layout.
 */
#include "sys/kdebug_win.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sys/win64_win.h"
#include "sys/win_handle.h"

namespace {

// One debug message as the fake viewer got it: the wParam and the atom's name.
struct Received {
  WPARAM wparam;
  std::string text;
};
// Points at the fixture's vector only between SetUp and TearDown; while null the window procedure
// records nothing.
std::vector<Received>* g_received = nullptr;

LRESULT CALLBACK FakeViewerProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kdebug::DebugMessageId() && g_received) {
    char text[256];
    // The name must be read here, during the send: the atom is deleted once SendPieceToWindow
    // returns. The message goes to a window of the calling thread, so the procedure runs inside
    // the send and no message loop is needed.
    UINT n = GlobalGetAtomNameA(static_cast<ATOM>(lp), text, sizeof text);
    g_received->push_back({wp, std::string(text, n)});
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

// A window in this process standing in for the viewer. It has its own
// class name so that a real viewer running beside the tests neither takes
// these lines nor sees this window.
const char kFakeViewerClass[] = ".KDebugWinTest.";

// Sink for TextDevice: the context pointer is the fake window's handle, cast back.
void SendThroughWindow(const std::string& piece, void* window) {
  kdebug::SendPieceToWindow(static_cast<HWND>(window), piece);
}

class FakeViewer : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = FakeViewerProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = kFakeViewerClass;
    RegisterClassA(&wc);
    window_.reset(CreateWindowExA(0, kFakeViewerClass, "test viewer", WS_POPUP, 0, 0, 10, 10,
                                  nullptr, nullptr, GetModuleHandleA(nullptr), nullptr));
    ASSERT_TRUE(window_.valid());
    // Set last, so messages that arrive while the window is being made are not recorded.
    g_received = &received_;
  }
  void TearDown() override {
    // Cleared before the window is destroyed, so nothing is pushed into the vector during
    // teardown.
    g_received = nullptr;
    window_.reset();
    UnregisterClassA(kFakeViewerClass, GetModuleHandleA(nullptr));
  }
  std::vector<Received> received_;
  WindowHandle window_;
};

TEST_F(FakeViewer, LongLineArrivesAsThreePiecesAndTheAtomsAreDeleted) {
  std::string line;
  // 300 characters split into pieces 0..127, 128..255 and 256..299; only the last (44 characters)
  // carries the line end.
  for (int i = 0; i < 300; ++i) line += static_cast<char>('a' + i % 26);
  line.replace(0, 10, "QzKdbgTest");  // not an atom anyone else holds
  kdebug::TextDevice device(&SendThroughWindow, window_.get());
  device.WriteLine(line);
  ASSERT_EQ(received_.size(), 3u);
  EXPECT_EQ(received_[0].text, line.substr(0, 128));
  EXPECT_EQ(received_[1].text, line.substr(128, 128));
  EXPECT_EQ(received_[2].text, line.substr(256) + "\r\n");
  for (const Received& r : received_) {
    EXPECT_EQ(r.wparam, 1u);
    // Zero means no atom of that name exists any more, which is why the line starts with a prefix
    // no other atom holds.
    EXPECT_EQ(GlobalFindAtomA(r.text.c_str()), 0) << "atom left behind: " << r.text;
  }
}

TEST_F(FakeViewer, NothingIsSentWithoutAWindowOrText) {
  EXPECT_FALSE(kdebug::SendPieceToWindow(nullptr, "x"));
  EXPECT_FALSE(kdebug::SendPieceToWindow(window_.get(), ""));
  // The text starts like the "#number" form of an integer atom; the check shows it still arrives
  // as its full text.
  EXPECT_TRUE(kdebug::SendPieceToWindow(window_.get(), "#12 looks like a number"));
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0].text, "#12 looks like a number");
}

// The finder behind a ViewerCache under test: counts the desktop searches.
HWND g_finder_answer = nullptr;
int g_finder_calls = 0;
HWND CountingFinder() {
  ++g_finder_calls;
  return g_finder_answer;
}

TEST_F(FakeViewer, ViewerCacheKeepsAFoundViewerAndLooksForAMissingOneOncePerRetryTime) {
  g_finder_calls = 0;
  g_finder_answer = nullptr;
  kdebug::ViewerCache cache(&CountingFinder);
  // Close to the tick count's wrap, so the retry time spans it.
  const DWORD t0 = 0xFFFFFF00u;
  // Traced: t0 + (retry - 1) wraps to 1743 while t0 stays 0xFFFFFF00, yet the unsigned difference
  // is 1999, below 2000, so no new search.
  const DWORD retry = kdebug::kMissingViewerMs;
  EXPECT_EQ(cache.Get(t0), nullptr);
  const DWORD within[] = {0, 1, retry / 2, retry - 1};
  for (DWORD d : within) EXPECT_EQ(cache.Get(t0 + d), nullptr) << d;
  EXPECT_EQ(g_finder_calls, 1) << "a missing viewer searched for within the retry time";

  // A viewer that appears is found at the next look.
  g_finder_answer = window_.get();
  // t1 wraps to 1744; the difference from t0 is exactly 2000, not below the limit, so the finder
  // runs a second time.
  const DWORD t1 = t0 + retry;
  EXPECT_EQ(cache.Get(t1), window_.get());
  EXPECT_EQ(g_finder_calls, 2);
  const DWORD later[] = {0, 1, retry, 100 * retry};
  // A cached window that IsWindow still accepts is returned at any time, even 100 retry times
  // later.
  for (DWORD d : later) EXPECT_EQ(cache.Get(t1 + d), window_.get()) << d;
  EXPECT_EQ(g_finder_calls, 2) << "a living viewer searched for again";

  // Once its window is gone, the next line looks at once, whatever the time.
  window_.reset();
  g_finder_answer = nullptr;
  // Only one tick after the last look, yet the finder runs: the cached handle is non-null, so the
  // missing-viewer wait does not apply once IsWindow rejects it.
  EXPECT_EQ(cache.Get(t1 + 1), nullptr);
  EXPECT_EQ(g_finder_calls, 3);
}

// Whole file content, or empty when the file cannot be opened or read.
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

// A disabled trace must not create the file; two enabled lines are read back; a folder in the
// file's place must not stop WriteTrace. TraceEnabled is restored before the layout checks run.
TEST(KDebugTraceWin, AppendsBesideTheExecutableOnlyWhenEnabled) {
  std::string path = kdebug::TraceFilePath(kdebug::RunningExePath());
  ASSERT_NE(path.find("\\X_win_kdebug_tests.log"), std::string::npos) << path;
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
  // A folder of the file's name makes the append fail, which WriteTrace must absorb.
  ASSERT_TRUE(CreateDirectoryA(path.c_str(), nullptr));
  WriteTrace("lost");
  EXPECT_EQ(GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY,
            static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  RemoveDirectoryA(path.c_str());
  TraceEnabled = saved;

  char tid[16];
  // The thread id is right-aligned in five columns.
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
  // Characters 6 and 7 of "dd/mm/yy" are the year's last two digits.
  EXPECT_EQ(text.substr(6, 2), year);
}

}  // namespace
