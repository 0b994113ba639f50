// Child processes (ExecPipe) on Win32: runs a console program invisibly and
// captures its standard output and standard error.
#pragma once
#include <cstdint>
#include <string>

#include "sys/exec_pipe.h"

namespace execpipe {

// Runs BuildCommandLine(program, parameters) at idle priority with the given
// show command (SW_HIDE etc.) and three pipes as its standard handles; the
// child gets no input. Output and error are collected (converted from the
// OEM to the ANSI code page, each chunk up to its first NUL) until the child
// has ended and both pipes are empty; then window messages are pumped for
// extra_wait_ms and the pipes drained once more. Blocks until the child ends;
// it is never killed.
//
// Returns true when the child ran and ended with exit code 0. When it cannot
// be started: false, *exit_code = 21, *error_text = StartErrorText. When the
// pipes cannot be made: false, texts empty, *exit_code untouched. Any out
// pointer may be null.
bool ExecPipe(const std::string& program, const std::string& parameters, int show_command,
              uint32_t extra_wait_ms, std::string* error_text, std::string* output_text,
              uint32_t* exit_code);

// The system's text for an error code, without trailing blanks and dots.
std::string SystemErrorText(uint32_t error);

}  // namespace execpipe
