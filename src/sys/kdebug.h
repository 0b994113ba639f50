// KDebug: the trace log and the debug channel.
//
// Two write-only diagnostic outputs that never change what the program does:
//  - the trace log, a text file beside the executable ("X_" + name, ".log"),
//    written only while TraceEnabled is on;
//  - the debug channel: debug lines leave through a 128-character text
//    buffer, piece by piece, to a running debug viewer (window class
//    ".KDebug.", registered message ".K_DebugMsg.", one global atom per
//    piece). Without a viewer the lines are dropped.
//
// The functions below work in both builds; the Windows build sends to the
// viewer, the native build only keeps the trace file working.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#if defined(__GNUC__)
// "printf" is the system C library's dialect on Windows (see sys/text_format.h).
#define KDEBUG_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define KDEBUG_PRINTF(f, a)
#endif

// Process-wide start flags, set once by the program body.
extern bool TraceEnabled;         // trace lines are written only when true
extern std::string TraceMarker;   // 3 characters: "   ", " X " in the agent's X_ copy

// Appends one trace line ("dd/mm/yy HH:NN:SS" tid marker message) when
// TraceEnabled; an empty message gives the prefix only. Errors are ignored.
void WriteTrace(const std::string& message);
void WriteTraceF(const char* format, ...) KDEBUG_PRINTF(1, 2);

// Debug channel. DebugWrite adds text to the current line; DebugLine adds
// text and ends the line (CR LF), which sends what is buffered.
void DebugWrite(const std::string& text);
void DebugLine(const std::string& text);
void DebugLineF(const char* format, ...) KDEBUG_PRINTF(1, 2);
// The usual form: decimal process id immediately followed by text (which
// normally starts with a blank, e.g. " ==== STUB START ====> ").
void AgentDebugLine(const std::string& text);
// One debug line describing a failure caught at `method`.
void ReportException(const std::string& error, const std::string& method,
                     const std::string& remark);

namespace kdebug {

constexpr const char* kViewerClass = ".KDebug.";
constexpr const char* kDebugMessage = ".K_DebugMsg.";
constexpr unsigned kDebugMessageWParam = 1;
constexpr std::size_t kPieceSize = 128;

// Where the debug channel goes, fixed at build time: 0 = viewer window only,
// 1 = the file kDebugFile only, 2 = both. The product is built with 0.
#ifndef KDEBUG_SINK_MODE
#define KDEBUG_SINK_MODE 0
#endif
constexpr int kSinkMode = KDEBUG_SINK_MODE;
constexpr const char* kDebugFile = "C:\\ProgramData\\_kdebug.txt";

struct TraceTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// "dd/mm/yy HH:NN:SS" + " " + thread id right-aligned in 5 + marker + message
// (no line end). The separators are the system's date and time separators.
std::string FormatTraceLine(const TraceTime& t, char date_sep, char time_sep,
                            unsigned long thread_id, const std::string& marker,
                            const std::string& message);

// The trace file for an executable path: same folder, name prefixed with
// "X_" unless it already starts with "X_" (case-sensitive), extension ".log".
std::string TraceFilePath(const std::string& exe_path);

// " --- " followed by " [ label value ] " for each non-empty value among
// method, remark, aux and error, in that order.
std::string ExceptionReport(const std::string& error, const std::string& method,
                            const std::string& remark, const std::string& aux);

// Every CR LF, lone CR and lone LF becomes CR LF (file sink).
std::string NormalizeLineEnds(const std::string& text);

// The debug channel's text device: a 128-character buffer written out when
// full and at every line end, so a long line leaves in 128-character pieces
// and the last piece of a line ends with CR LF.
class TextDevice {
 public:
  using Sink = void (*)(const std::string& piece, void* context);
  TextDevice(Sink sink, void* context) : sink_(sink), context_(context) {}
  void Write(const std::string& text);
  void WriteLine(const std::string& text);  // text, CR LF, write-out
  void Flush();

 private:
  Sink sink_;
  void* context_;
  char buffer_[kPieceSize];
  std::size_t used_ = 0;
};

// The receiving side: joins pieces back into lines. A line ends at LF, CR LF
// or a CR followed by anything else; a CR at the end of a piece waits for the
// next piece. Unended text longer than kMaxPending is cut into lines so a
// sender that never ends its line cannot grow it without bound.
class LineJoiner {
 public:
  static constexpr std::size_t kMaxPending = 64 * 1024;
  // Adds one received piece; appends the completed lines (without line end).
  void Add(const std::string& piece, std::vector<std::string>* lines);
  // Text received after the last line end (e.g. to keep it at shutdown).
  const std::string& pending() const { return pending_; }
  std::string TakePending();

 private:
  std::string pending_;
};

// Platform side, provided by kdebug_win.cpp (Windows) or kdebug_native.cpp.
TraceTime LocalNow();
char DateSeparator();
char TimeSeparator();
unsigned long CurrentThreadId();
unsigned long CurrentProcessId();
std::string RunningExePath();
// Appends bytes to a file, creating it; shares it with other writers.
bool AppendToFile(const std::string& path, const std::string& bytes);
// Hands one written-out piece to the viewer and/or debug file.
void SendDebugPiece(const std::string& piece);
// Serialises the debug device (re-entrant).
void LockChannel();
void UnlockChannel();

}  // namespace kdebug
