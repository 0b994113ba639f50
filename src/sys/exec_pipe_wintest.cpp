/*
 * Runs ExecPipe against the helper program sys_pipe_child.exe, which, according to its arguments,
 * writes generated text to standard output or error, writes raw bytes, reads its input or exits
 * with a given code. The tests cover both streams beyond one pipe read, the cut at a NUL, the OEM
 * conversion, the closed input, both kinds of start failure and a path with a blank. ChildRun
 * starts with stale values, so each run also shows that ExecPipe overwrites its out parameters.
 */
#include "sys/exec_pipe_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "sys/files_win.h"

namespace {

// What sys_pipe_child writes for "out N" / "err N".
std::string ChildPattern(size_t n) {
  std::string s(n, '\0');
  // Letters a..z cycle by position, and every 65th byte (indexes 64, 129, ...) is a newline
  // instead of a letter.
  for (size_t i = 0; i < n; ++i) s[i] = (i % 65 == 64) ? '\n' : static_cast<char>('a' + i % 26);
  return s;
}

// The child program is built with the other Windows programs: beside this
// test program, or in the main cross tree next to its own tree.
std::string Child() {
  // The copy beside this program wins; otherwise the one in the win32 folder one level up.
  const std::string here = files::OwnFolder(true) + "sys_pipe_child.exe";
  if (GetFileAttributesA(here.c_str()) != INVALID_FILE_ATTRIBUTES) return here;
  return files::OwnFolder(true) + "..\\win32\\sys_pipe_child.exe";
}

struct ChildRun {
  bool ok = false;
  // 12345 and "stale" are sentinels: a run that leaves them shows ExecPipe did not write that out
  // parameter.
  uint32_t code = 12345;
  std::string out = "stale", err = "stale";
};

ChildRun Exec(const std::string& program, const std::string& parameters) {
  ChildRun r;
  r.ok = execpipe::ExecPipe(program, parameters, SW_HIDE, 0, &r.err, &r.out, &r.code);
  return r;
}

TEST(ExecPipeWin, CapturesBothStreams) {
  ASSERT_NE(GetFileAttributesA(Child().c_str()), INVALID_FILE_ATTRIBUTES) << Child();
  // 100000 bytes need several 30000-byte reads, 30001 is one byte more than a read, and the mixed
  // case shows that the two streams stay apart and that a nonzero exit code comes back with false.
  struct Case {
    const char* args;
    size_t out, err;
    uint32_t code;
  } cases[] = {
      {"out 100000", 100000, 0, 0},  // far beyond one 30000-byte read
      {"out 30000", 30000, 0, 0},
      {"out 30001 err 65000 exit 3", 30001, 65000, 3},
      {"err 12", 0, 12, 0},
      {"exit 255", 0, 0, 255},
      {"", 0, 0, 0},
  };
  for (const Case& c : cases) {
    ChildRun r = Exec(Child(), c.args);
    EXPECT_EQ(r.ok, c.code == 0) << c.args;
    EXPECT_EQ(r.code, c.code) << c.args;
    EXPECT_EQ(r.out.size(), c.out) << c.args;
    EXPECT_TRUE(r.out == ChildPattern(c.out)) << c.args;
    EXPECT_EQ(r.err.size(), c.err) << c.args;
    EXPECT_TRUE(r.err == ChildPattern(c.err)) << c.args;
  }
}

TEST(ExecPipeWin, ChunkEndsAtItsFirstNul) {
  // Only the bytes before the first NUL of the chunk reach the output.
  ChildRun r = Exec(Child(), "raw 616200636465");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.out, "ab");
}

TEST(ExecPipeWin, OemTextBecomesAnsi) {
  char expected[] = "\x81\x82\x9a\xe1";
  // The expected text is made by the same conversion ExecPipe applies; when that leaves the bytes
  // unchanged the test would prove nothing, so it is skipped.
  OemToCharBuffA(expected, expected, 4);
  if (std::string(expected, 4) == "\x81\x82\x9a\xe1") GTEST_SKIP() << "OEM and ANSI agree here";
  ChildRun r = Exec(Child(), "raw 81829ae1");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.out, std::string(expected, 4));
}

TEST(ExecPipeWin, ChildReadingInputSeesItsEnd) {
  // The child reads its input first, and it gets past that only because ExecPipe closes its own
  // ends of the input pipe.
  ChildRun r = Exec(Child(), "stdin out 5");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.out, "abcde");
}

TEST(ExecPipeWin, MissingProgram) {
  const std::string program = "Z:\\no\\such\\folder\\missing_program.exe";
  ChildRun r = Exec(program, "/x");
  EXPECT_FALSE(r.ok);
  // 21 is kStartFailedExitCode; the error text must start with the command line and " --- ",
  // followed by some system text.
  EXPECT_EQ(r.code, 21u);
  EXPECT_EQ(r.out, "");
  const std::string prefix = program + " /x --- ";
  ASSERT_GT(r.err.size(), prefix.size()) << r.err;
  EXPECT_EQ(r.err.substr(0, prefix.size()), prefix);
}

TEST(ExecPipeWin, CommandLineTooLong) {
  // 33000 characters exceed kMaxCommandLine, so no process is started and only the fixed text is
  // reported.
  ChildRun r = Exec(Child(), std::string(33000, 'x'));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.code, 21u);
  EXPECT_EQ(r.err, "Command line is too long");
}

TEST(ExecPipeWin, ProgramPathWithBlank) {
  // The process id keeps the folder apart from other runs, and the blank in both the folder and
  // the file name makes BuildCommandLine quote the path.
  const std::string folder = files::TempFolder(true) + "pipe child " +
                             std::to_string(GetCurrentProcessId());
  CreateDirectoryA(folder.c_str(), nullptr);
  const std::string copy = folder + "\\pipe child.exe";
  ASSERT_TRUE(CopyFileA(Child().c_str(), copy.c_str(), FALSE));
  ChildRun r = Exec(copy, "out 10");
  EXPECT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.out, "abcdefghij");
  files::DeleteFolderTree(folder, true);
}

TEST(ExecPipeWin, NullOutputsAreAllowed) {
  // Null out pointers are skipped, and the result still follows the exit code.
  EXPECT_TRUE(execpipe::ExecPipe(Child(), "out 10", SW_HIDE, 0, nullptr, nullptr, nullptr));
  EXPECT_FALSE(execpipe::ExecPipe(Child(), "exit 1", SW_HIDE, 0, nullptr, nullptr, nullptr));
}

}  // namespace
