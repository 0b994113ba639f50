// Child processes (ExecPipe), the parts that need no Windows.
#pragma once
#include <cstddef>
#include <string>

namespace execpipe {

// The command line for program and parameters: a program path with a blank
// and no double quote is trimmed and put in double quotes; parameters, when
// given, follow after one blank.
std::string BuildCommandLine(const std::string& program, const std::string& parameters);

// Largest piece read from a pipe at a time.
constexpr size_t kPipeChunk = 30000;
// Longest command line the system starts.
constexpr size_t kMaxCommandLine = 32766;
// Exit code reported when the child could not be started.
constexpr unsigned kStartFailedExitCode = 21;

// The error text for a child that could not be started: the command line cut
// to 256 characters, " --- " and the system's text, or "Command line is too
// long" for a command line longer than kMaxCommandLine.
std::string StartErrorText(const std::string& command_line, const std::string& system_text);

// Appends a chunk read from a pipe up to its first NUL byte.
void AppendUpToNul(std::string& text, const char* chunk, size_t n);

}  // namespace execpipe
