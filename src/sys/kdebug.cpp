/*
 * Implements the trace log and debug channel on top of the platform hooks declared in kdebug.h.
 * WriteTrace formats one line with local time, thread id and TraceMarker and appends it to a path
 * derived once from the running executable. Debug text goes through a single shared TextDevice,
 * always under the channel lock, which cuts it into kPieceSize pieces handed to SendDebugPiece;
 * LineJoiner is the receiving side that joins pieces back into lines. The pure formatters are
 * exposed so tests can check them without files or a viewer.
 */
#include "sys/kdebug.h"
#include "sys/text_format.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

bool TraceEnabled = false;
std::string TraceMarker = "   ";

namespace kdebug {
namespace {

// Writes the last two decimal digits of |v|: a year of 2002 gives "02", a day of 7 gives "07".
void PutTwoDigits(std::string* out, int v) {
  if (v < 0) v = -v;
  v %= 100;
  out->push_back(static_cast<char>('0' + v / 10));
  out->push_back(static_cast<char>('0' + v % 10));
}

std::string VFormat(const char* format, va_list args) { return FormatTextV(format, args); }

void DevicePieceOut(const std::string& piece, void*) { SendDebugPiece(piece); }

// Created on first use; its single buffer is shared by every writer, so every caller holds the
// channel lock around its use.
TextDevice& Device() {
  static TextDevice device(&DevicePieceOut, nullptr);
  return device;
}

// Holds the channel lock for one write; the flush runs inside it.
struct ChannelLock {
  ChannelLock() { LockChannel(); }
  ~ChannelLock() { UnlockChannel(); }
  ChannelLock(const ChannelLock&) = delete;
  ChannelLock& operator=(const ChannelLock&) = delete;
};

}  // namespace

std::string FormatTraceLine(const TraceTime& t, char date_sep, char time_sep,
                            unsigned long thread_id, const std::string& marker,
                            const std::string& message) {
  std::string line;
  // 24 covers the fixed prefix (18 characters of date and time plus the 5-wide id field); a longer
  // id only costs a regrowth.
  line.reserve(24 + marker.size() + message.size());
  PutTwoDigits(&line, t.day);
  line += date_sep;
  PutTwoDigits(&line, t.month);
  line += date_sep;
  PutTwoDigits(&line, t.year);
  line += ' ';
  PutTwoDigits(&line, t.hour);
  line += time_sep;
  PutTwoDigits(&line, t.minute);
  line += time_sep;
  PutTwoDigits(&line, t.second);
  line += ' ';
  std::string tid = std::to_string(thread_id);
  // Pads to width 5 on the left and never cuts: id 7 gives "    7", id 1234567 stays whole.
  if (tid.size() < 5) line.append(5 - tid.size(), ' ');
  line += tid;
  line += marker;
  line += message;
  return line;
}

std::string TraceFilePath(const std::string& exe_path) {
  // Splitting at the last backslash, slash or colon keeps "C:" in a drive-relative path like
  // "C:Agent.exe".
  std::size_t cut = exe_path.find_last_of("\\/:");
  std::string folder = cut == std::string::npos ? std::string() : exe_path.substr(0, cut + 1);
  std::string name = cut == std::string::npos ? exe_path : exe_path.substr(cut + 1);
  // Prefix only when missing and case-sensitive, so "X_Agent.exe" shares "X_Agent.log" while
  // "x_Agent" becomes "X_x_Agent".
  if (name.compare(0, 2, "X_") != 0) name = "X_" + name;
  // Searched in the name only, so a dot in the folder is not an extension; only the last extension
  // goes: "Agent.v2.exe" gives "X_Agent.v2".
  std::size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  return folder + name + ".log";
}

std::string ExceptionReport(const std::string& error, const std::string& method,
                            const std::string& remark, const std::string& aux) {
  struct Part {
    const char* label;
    const std::string* value;
  };
  const Part parts[] = {
      {"Method = ", &method}, {"Remark = ", &remark}, {"SX = ", &aux}, {"ErrMsg = ", &error}};
  std::string text = " --- ";
  // Empty values are skipped; each part adds " [ label value ] ", so neighbours meet with two
  // blanks and all-empty input gives " --- " alone.
  for (const Part& p : parts) {
    if (p.value->empty()) continue;
    text += " [ ";
    text += p.label;
    text += *p.value;
    text += " ] ";
  }
  return text;
}

std::string NormalizeLineEnds(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      out += "\r\n";
      // A CR swallows an LF right after it, so an existing CR LF stays one line end, while
      // "\r\r\n\n" gives three.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

void TextDevice::Write(const std::string& text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t n = text.size() - pos;
    // Copies only what fits; a full buffer is sent at once, so a piece never exceeds kPieceSize
    // and a partly filled buffer waits for more text or a Flush.
    if (n > kPieceSize - used_) n = kPieceSize - used_;
    std::memcpy(buffer_ + used_, text.data() + pos, n);
    used_ += n;
    pos += n;
    if (used_ == kPieceSize) Flush();
  }
}

void TextDevice::WriteLine(const std::string& text) {
  Write(text);
  // CR and LF go through Write, so they may land in different pieces: a 127-character line fills
  // the buffer with its CR and the LF leaves alone.
  Write("\r\n");
  Flush();
}

void TextDevice::Flush() {
  if (used_ == 0) return;
  // Empty the buffer before sending: a line written while the send waits
  // (a re-entrant message handler) then starts a fresh piece.
  std::string piece(buffer_, used_);
  used_ = 0;
  if (sink_) sink_(piece, context_);
}

void LineJoiner::Add(const std::string& piece, std::vector<std::string>* lines) {
  pending_ += piece;
  std::size_t start = 0;
  std::size_t i = 0;
  // Rescans all pending text; what was kept from the previous call holds no line end except
  // possibly a final CR.
  while (i < pending_.size()) {
    char c = pending_[i];
    if (c == '\n') {
      lines->push_back(pending_.substr(start, i - start));
      start = ++i;
    } else if (c == '\r') {
      // A final CR stays pending and the scan stops, so the next piece decides whether it was a CR
      // LF.
      if (i + 1 == pending_.size()) break;  // its LF may come with the next piece
      lines->push_back(pending_.substr(start, i - start));
      i += (pending_[i + 1] == '\n') ? 2 : 1;
      start = i;
    } else {
      ++i;
    }
  }
  pending_.erase(0, start);
  // Unended text beyond kMaxPending is handed out in whole kMaxPending chunks; at most kMaxPending
  // characters stay pending.
  while (pending_.size() > kMaxPending) {
    lines->push_back(pending_.substr(0, kMaxPending));
    pending_.erase(0, kMaxPending);
  }
}

std::string LineJoiner::TakePending() {
  std::string text;
  text.swap(pending_);
  // A CR still waiting for its LF is dropped.
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

}  // namespace kdebug

void WriteTrace(const std::string& message) {
  if (!TraceEnabled) return;
  // Fixed on first use: the plain agent and its X_ copy share the file.
  static const std::string path = [] {
    std::string exe = kdebug::RunningExePath();
    return exe.empty() ? std::string() : kdebug::TraceFilePath(exe);
  }();
  if (path.empty()) return;
  std::string line = kdebug::FormatTraceLine(kdebug::LocalNow(), kdebug::DateSeparator(),
                                             kdebug::TimeSeparator(), kdebug::CurrentThreadId(),
                                             TraceMarker, message);
  // The line end is added here; FormatTraceLine returns the line without it.
  line += "\r\n";
  kdebug::AppendToFile(path, line);
}

void WriteTraceF(const char* format, ...) {
  // Checked before formatting so a disabled trace costs no formatting.
  if (!TraceEnabled) return;
  va_list args;
  va_start(args, format);
  std::string text = kdebug::VFormat(format, args);
  va_end(args);
  WriteTrace(text);
}

void DebugWrite(const std::string& text) {
  kdebug::ChannelLock lock;
  kdebug::Device().Write(text);
}

void DebugLine(const std::string& text) {
  kdebug::ChannelLock lock;
  kdebug::Device().WriteLine(text);
}

void DebugLineF(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = kdebug::VFormat(format, args);
  va_end(args);
  DebugLine(text);
}

void AgentDebugLine(const std::string& text) {
  // The process id is joined to text with no separator.
  DebugLine(std::to_string(kdebug::CurrentProcessId()) + text);
}

void ReportException(const std::string& error, const std::string& method,
                     const std::string& remark) {
  DebugLine(kdebug::ExceptionReport(error, method, remark, std::string()));
}
