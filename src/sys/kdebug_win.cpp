#include "sys/kdebug_win.h"

#include "sys/win_handle.h"

namespace kdebug {
namespace {

// A viewer that does not answer within this time is given up on for the
// rest of the process, so a hung viewer costs one wait, not one per line.
constexpr UINT kSendLimitMs = 5000;
HWND g_unresponsive_viewer = nullptr;

struct ChannelSection {
  CRITICAL_SECTION cs;
  ChannelSection() { InitializeCriticalSection(&cs); }
  // Never deleted: debug lines may still be written while statics go away.
};

CRITICAL_SECTION* Section() {
  static ChannelSection* section = new ChannelSection();
  return &section->cs;
}

char LocaleSeparator(LCTYPE type, char fallback) {
  char buf[8] = {};
  if (GetLocaleInfoA(LOCALE_USER_DEFAULT, type, buf, sizeof buf) > 1 && buf[0] != '\0')
    return buf[0];
  return fallback;
}

}  // namespace

TraceTime LocalNow() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  TraceTime t;
  t.year = st.wYear;
  t.month = st.wMonth;
  t.day = st.wDay;
  t.hour = st.wHour;
  t.minute = st.wMinute;
  t.second = st.wSecond;
  return t;
}

char DateSeparator() {
  static const char sep = LocaleSeparator(LOCALE_SDATE, '/');
  return sep;
}

char TimeSeparator() {
  static const char sep = LocaleSeparator(LOCALE_STIME, ':');
  return sep;
}

unsigned long CurrentThreadId() { return GetCurrentThreadId(); }
unsigned long CurrentProcessId() { return GetCurrentProcessId(); }

std::string RunningExePath() {
  std::string buf(MAX_PATH, '\0');
  for (;;) {
    DWORD n = GetModuleFileNameA(nullptr, &buf[0], static_cast<DWORD>(buf.size()));
    if (n == 0) return std::string();
    if (n < buf.size()) {
      buf.resize(n);
      return buf;
    }
    if (buf.size() >= 32768) return std::string();
    buf.resize(buf.size() * 2);
  }
}

bool AppendToFile(const std::string& path, const std::string& bytes) {
  // Append-only access: lines of several processes sharing the file land
  // whole at its end.
  FileHandle file(CreateFileA(path.c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  SetFilePointer(file.get(), 0, nullptr, FILE_END);
  DWORD written = 0;
  return WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                   nullptr) &&
         written == bytes.size();
}

UINT DebugMessageId() {
  static const UINT id = RegisterWindowMessageA(kDebugMessage);
  return id;
}

HWND FindViewer() { return FindWindowA(kViewerClass, nullptr); }

HWND ViewerCache::Get(DWORD now) {
  if (viewer_ && IsWindow(viewer_)) return viewer_;
  // Unsigned difference: right across the tick count's wrap.
  if (!viewer_ && looked_ && now - looked_at_ < kMissingViewerMs) return nullptr;
  viewer_ = find_();
  looked_ = true;
  looked_at_ = now;
  return viewer_;
}

bool SendPieceToWindow(HWND viewer, const std::string& piece) {
  UINT msg = DebugMessageId();
  if (!viewer || msg == 0 || piece.empty()) return false;
  GlobalAtom atom(GlobalAddAtomA(piece.c_str()));
  if (!atom) return false;
  DWORD_PTR answer = 0;
  // No SMTO_ABORTIFHUNG: a viewer still starting up (window made, loop not
  // yet running) counts as hung and its first lines would be lost.
  SetLastError(0);
  if (SendMessageTimeoutA(viewer, msg, kDebugMessageWParam, static_cast<LPARAM>(atom.get()),
                          SMTO_NORMAL, kSendLimitMs, &answer) != 0)
    return true;
  if (GetLastError() == ERROR_TIMEOUT) g_unresponsive_viewer = viewer;
  return false;
}

void SendDebugPiece(const std::string& piece) {
  if (kSinkMode == 0 || kSinkMode == 2) {
    // Never destroyed: debug lines may still be written while statics go away.
    static ViewerCache* viewers = new ViewerCache();
    HWND viewer = viewers->Get(GetTickCount());
    if (viewer && viewer != g_unresponsive_viewer) SendPieceToWindow(viewer, piece);
  }
  if (kSinkMode == 1 || kSinkMode == 2) AppendToFile(kDebugFile, NormalizeLineEnds(piece));
}

void LockChannel() { EnterCriticalSection(Section()); }
void UnlockChannel() { LeaveCriticalSection(Section()); }

}  // namespace kdebug
