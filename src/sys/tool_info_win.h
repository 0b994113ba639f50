// The Windows side of the tools' --help and --version (sys/tool_info.h).
#pragma once

namespace toolinfo {

// Answers a lone --help or --version: writes the usage or "NAME VERSION" to
// standard output, or to the console of the program that started this one
// when standard output is not open (a GUI program started from a console),
// or else shows it in a message box. True when it answered; the tool then
// ends with exit code 0.
bool AnswerToolSwitch(int argc, char** argv, const char* name, const char* usage);

}  // namespace toolinfo
