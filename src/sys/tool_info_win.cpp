/*
 * Answers a lone --help or --version by trying standard output first, then the parent's console,
 * then a message box.
 */
#include "sys/tool_info_win.h"

#include <windows.h>

#include <string>

#include "sys/tool_info.h"
#include "sys/win_handle.h"

namespace toolinfo {

namespace {

bool WriteAll(HANDLE h, const std::string& text) {
  DWORD written = 0;
  return h && h != INVALID_HANDLE_VALUE &&
         WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
         written == text.size();
}

}  // namespace

bool AnswerToolSwitch(int argc, char** argv, const char* name, const char* usage) {
  const Ask ask = ReadAsk(argc, argv);
  if (ask == Ask::kNone) return false;
  const std::string text = AnswerText(ask, name, usage);
  if (WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), text)) return true;
  // Attaching to the parent's console lets a program without standard output print where it was
  // started.
  if (AttachConsole(ATTACH_PARENT_PROCESS)) {
    FileHandle console(CreateFileA("CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (WriteAll(console.get(), text)) return true;
  }
  // The message box is the last route; the switch counts as answered whatever it returns.
  MessageBoxA(nullptr, text.c_str(), name, MB_OK | MB_ICONINFORMATION);
  return true;
}

}  // namespace toolinfo
