/*
 * Tests the KDebug formatters and buffers without a viewer. Table tests fix the trace-line layout,
 * the trace file name rule, the exception report and line-end normalization; Collect records each
 * TextDevice piece so piece sizes and their joined text can be checked, and LineJoiner must
 * rebuild the original lines from them. The last test writes through WriteTrace to the real trace
 * file of the test executable and restores the global flags afterwards.
 */
#include "sys/kdebug.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

using kdebug::LineJoiner;
using kdebug::TextDevice;
using kdebug::TraceTime;

TEST(KDebugTraceLine, Layout) {
  struct Case {
    TraceTime t;
    char date_sep, time_sep;
    unsigned long tid;
    const char* marker;
    const char* message;
    const char* expected;
  };
  // Years print as two digits and every field is zero-padded; an empty message leaves the line
  // ending in the marker.
  const Case cases[] = {
      {{2002, 12, 6, 14, 5, 9}, '/', ':', 7, "   ", "=== START === C:\\a.exe",
       "06/12/02 14:05:09     7   === START === C:\\a.exe"},
      {{1999, 1, 31, 0, 0, 0}, '.', '-', 12345, " X ", "hello",
       "31.01.99 00-00-00 12345 X hello"},
      // A thread id longer than the field is never cut.
      {{2024, 2, 29, 23, 59, 58}, '/', ':', 1234567, "   ", "",
       "29/02/24 23:59:58 1234567   "},
      {{2000, 10, 1, 9, 8, 7}, '/', ':', 0, " X ", "", "01/10/00 09:08:07     0 X "},
  };
  for (const Case& c : cases)
    EXPECT_EQ(kdebug::FormatTraceLine(c.t, c.date_sep, c.time_sep, c.tid, c.marker, c.message),
              c.expected);
}

TEST(KDebugTraceFile, NameRule) {
  struct Case {
    const char* exe;
    const char* expected;
  };
  const Case cases[] = {
      {"C:\\Prog\\Agent.exe", "C:\\Prog\\X_Agent.log"},
      // The X_ copy shares the plain agent's file.
      {"C:\\Prog\\X_Agent.exe", "C:\\Prog\\X_Agent.log"},
      // The prefix test is case-sensitive.
      {"C:\\Prog\\x_Agent.exe", "C:\\Prog\\X_x_Agent.log"},
      {"C:\\Prog.d\\Agent", "C:\\Prog.d\\X_Agent.log"},
      {"C:\\Prog\\Agent.v2.exe", "C:\\Prog\\X_Agent.v2.log"},
      {"C:Agent.exe", "C:X_Agent.log"},
      {"Agent.exe", "X_Agent.log"},
      {"/opt/bin/agent", "/opt/bin/X_agent.log"},
  };
  for (const Case& c : cases) EXPECT_EQ(kdebug::TraceFilePath(c.exe), c.expected) << c.exe;
}

TEST(KDebugReport, OnlyNonEmptyPartsInOrder) {
  EXPECT_EQ(kdebug::ExceptionReport("no resource", "Utils.GetExeVersion()", "", ""),
            " ---  [ Method = Utils.GetExeVersion() ]  [ ErrMsg = no resource ] ");
  EXPECT_EQ(kdebug::ExceptionReport("e", "m", "r", "s"),
            " ---  [ Method = m ]  [ Remark = r ]  [ SX = s ]  [ ErrMsg = e ] ");
  EXPECT_EQ(kdebug::ExceptionReport("", "", "", ""), " --- ");
  EXPECT_EQ(kdebug::ExceptionReport("", "YieldX", "", ""), " ---  [ Method = YieldX ] ");
}

TEST(KDebugFileSink, LineEndsBecomeCrLf) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"a\r\nb", "a\r\nb"}, {"a\nb\n", "a\r\nb\r\n"}, {"a\rb\r", "a\r\nb\r\n"},
      {"\n\r", "\r\n\r\n"}, {"\r\r\n\n", "\r\n\r\n\r\n"}, {"", ""}, {"plain", "plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(kdebug::NormalizeLineEnds(c.in), c.out) << c.in;
}

// The context is the test's vector of pieces.
void Collect(const std::string& piece, void* ctx) {
  static_cast<std::vector<std::string>*>(ctx)->push_back(piece);
}

TEST(KDebugDevice, LongLineLeavesIn128CharacterPieces) {
  struct Case {
    std::size_t length;
    std::vector<std::size_t> piece_sizes;
  };
  // Sizes include the CR LF: 300 characters give 128, 128 and 44 plus CR LF = 46.
  const Case cases[] = {
      {0, {2}},              // just CR LF
      {10, {12}},
      {126, {128}},          // fits with its CR LF exactly
      {127, {128, 1}},       // CR fills the buffer; LF leaves alone
      {128, {128, 2}},
      {300, {128, 128, 46}}, // 128 + 128 + 44 characters and CR LF
      {384, {128, 128, 128, 2}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> pieces;
    TextDevice device(&Collect, &pieces);
    std::string line;
    for (std::size_t i = 0; i < c.length; ++i) line += static_cast<char>('a' + i % 26);
    device.WriteLine(line);
    std::vector<std::size_t> sizes;
    std::string joined;
    for (const std::string& p : pieces) {
      sizes.push_back(p.size());
      joined += p;
    }
    EXPECT_EQ(sizes, c.piece_sizes) << "length " << c.length;
    EXPECT_EQ(joined, line + "\r\n") << "length " << c.length;
  }
}

TEST(KDebugDevice, PartialWritesWaitForTheLineEndOrAFullBuffer) {
  std::vector<std::string> pieces;
  TextDevice device(&Collect, &pieces);
  device.Write("1234");
  device.Write(" abc");
  EXPECT_TRUE(pieces.empty());
  device.WriteLine("<");
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0], "1234 abc<\r\n");
  // 200 characters send one full 128-character piece; the other 72 wait until Flush.
  device.Write(std::string(200, 'x'));
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[1], std::string(128, 'x'));
  device.Flush();
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[2], std::string(72, 'x'));
}

TEST(KDebugJoiner, DevicePiecesJoinBackIntoTheLine) {
  // Every length from 0 to 400 puts the CR LF at each position relative to a piece edge, including
  // split between two pieces.
  for (std::size_t length = 0; length <= 400; ++length) {
    std::vector<std::string> pieces;
    TextDevice device(&Collect, &pieces);
    std::string line;
    for (std::size_t i = 0; i < length; ++i) line += static_cast<char>('A' + i % 23);
    device.WriteLine(line);
    device.WriteLine("next");
    LineJoiner joiner;
    std::vector<std::string> lines;
    for (const std::string& p : pieces) joiner.Add(p, &lines);
    ASSERT_EQ(lines.size(), 2u) << "length " << length;
    EXPECT_EQ(lines[0], line);
    EXPECT_EQ(lines[1], "next");
    EXPECT_TRUE(joiner.pending().empty());
  }
}

TEST(KDebugJoiner, LineEndForms) {
  struct Case {
    std::vector<std::string> pieces;
    std::vector<std::string> lines;
    std::string pending;
  };
  // A CR followed by other text ends a line; a lone final CR stays pending until more arrives.
  const Case cases[] = {
      {{"a\nb\n"}, {"a", "b"}, ""},
      {{"a\r", "\nb\r\n"}, {"a", "b"}, ""},
      {{"a\rb\r\n"}, {"a", "b"}, ""},
      {{"a\r", "b"}, {"a"}, "b"},
      {{"\r\n\r\n"}, {"", ""}, ""},
      {{"no end"}, {}, "no end"},
      {{"x\r"}, {}, "x\r"},
  };
  for (const Case& c : cases) {
    LineJoiner joiner;
    std::vector<std::string> lines;
    for (const std::string& p : c.pieces) joiner.Add(p, &lines);
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(joiner.pending(), c.pending);
  }
}

TEST(KDebugJoiner, UnendedTextIsBounded) {
  LineJoiner joiner;
  std::vector<std::string> lines;
  std::string piece(128, 'z');
  std::size_t total = 0;
  // 65536 is a multiple of 128, so total ends at exactly 3 * kMaxPending: cuts happen only when
  // pending exceeds the cap, giving two lines and kMaxPending pending.
  while (total < 3 * LineJoiner::kMaxPending) {
    joiner.Add(piece, &lines);
    total += piece.size();
  }
  EXPECT_LE(joiner.pending().size(), LineJoiner::kMaxPending);
  EXPECT_EQ(lines.size(), 3u - (joiner.pending().empty() ? 0 : 1));
  // Lines plus pending account for every character sent.
  EXPECT_EQ(joiner.TakePending().size() + lines.size() * LineJoiner::kMaxPending, total);
  EXPECT_TRUE(joiner.pending().empty());
}

std::string ReadAll(const std::string& path) {
  // Binary mode keeps the CR LF line ends as written.
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TEST(KDebugTrace, WrittenOnlyWhenEnabled) {
  // The real trace path of this test executable; it is removed before and after so earlier runs
  // cannot leave lines.
  std::string path = kdebug::TraceFilePath(kdebug::RunningExePath());
  std::remove(path.c_str());
  // The globals are process-wide, so they are saved and restored for other tests.
  bool saved_enabled = TraceEnabled;
  std::string saved_marker = TraceMarker;

  TraceEnabled = false;
  WriteTrace("not written");
  WriteTraceF("%s", "not written either");
  std::ifstream absent(path);
  EXPECT_FALSE(absent.good());

  TraceEnabled = true;
  TraceMarker = " X ";
  // An empty message still writes the prefix: date, time, id field and marker.
  WriteTrace("");
  WriteTraceF("Agent Version=%d.%d.%d.%d", 1, 0, 0, 1);
  TraceEnabled = saved_enabled;
  TraceMarker = saved_marker;

  std::string text = ReadAll(path);
  std::remove(path.c_str());
  std::string tid = std::to_string(kdebug::CurrentThreadId());
  // Two lines: "dd/mm/yy HH:NN:SS " (18) + id field + marker + message + CR LF.
  std::size_t first_end = text.find("\r\n");
  ASSERT_NE(first_end, std::string::npos);
  std::string first = text.substr(0, first_end);
  std::string second = text.substr(first_end + 2);
  ASSERT_GE(first.size(), 18u);
  // Past the 18-character date and time comes the 5-wide id field and then the marker.
  EXPECT_EQ(first.substr(18), std::string(tid.size() < 5 ? 5 - tid.size() : 0, ' ') + tid + " X ");
  // The second line has the same prefix length as the first, so skipping that many characters
  // leaves its message and CR LF.
  EXPECT_EQ(second.substr(first.size()), "Agent Version=1.0.0.1\r\n");
}

}  // namespace
