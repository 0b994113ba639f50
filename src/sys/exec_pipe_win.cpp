#include "sys/exec_pipe_win.h"

#include <windows.h>

#include <vector>

#include "sys/files_win.h"
#include "sys/win_handle.h"

namespace execpipe {

namespace {

struct Pipe {
  KernelHandle read;
  KernelHandle write;
};

bool MakePipe(Pipe& p, SECURITY_ATTRIBUTES* sa) {
  HANDLE r = nullptr, w = nullptr;
  if (!::CreatePipe(&r, &w, sa, 0)) return false;
  p.read.reset(r);
  p.write.reset(w);
  return true;
}

// Reads what the pipe holds (at most kPipeChunk bytes) into text. Returns
// true when more was waiting than one read took.
bool Drain(HANDLE pipe, std::string& text) {
  DWORD available = 0;
  if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available == 0)
    return false;
  char buf[kPipeChunk];
  DWORD want = available < kPipeChunk ? available : static_cast<DWORD>(kPipeChunk);
  DWORD got = 0;
  if (!::ReadFile(pipe, buf, want, &got, nullptr) || got == 0) return false;
  ::OemToCharBuffA(buf, buf, got);
  AppendUpToNul(text, buf, got);
  return got < available;
}

// Drains until the pipe is empty; the child has ended, so this ends unless
// a process it left behind keeps writing.
void DrainAll(HANDLE pipe, std::string& text) {
  while (Drain(pipe, text)) {
  }
}

}  // namespace

std::string SystemErrorText(uint32_t error) {
  char buf[1024];
  DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             error, 0, buf, sizeof buf, nullptr);
  if (n >= sizeof buf) n = 0;
  std::string text(buf, n);
  while (!text.empty() && (static_cast<unsigned char>(text.back()) <= 32 || text.back() == '.'))
    text.pop_back();
  return text;
}

bool ExecPipe(const std::string& program, const std::string& parameters, int show_command,
              uint32_t extra_wait_ms, std::string* error_text, std::string* output_text,
              uint32_t* exit_code) {
  std::string error, output;
  if (error_text) error_text->clear();
  if (output_text) output_text->clear();
  const std::string command_line = BuildCommandLine(program, parameters);

  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  Pipe in, out, err;
  if (!MakePipe(in, &sa) || !MakePipe(out, &sa) || !MakePipe(err, &sa)) return false;
  // Only the child's ends are for the child.
  ::SetHandleInformation(in.write.get(), HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(out.read.get(), HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(err.read.get(), HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES | STARTF_FORCEONFEEDBACK;
  si.wShowWindow = static_cast<WORD>(show_command);
  si.hStdInput = in.read.get();
  si.hStdOutput = out.write.get();
  si.hStdError = err.write.get();
  PROCESS_INFORMATION pi = {};
  bool started = false;
  DWORD start_error = ERROR_FILENAME_EXCED_RANGE;
  if (command_line.size() <= kMaxCommandLine) {
    std::vector<char> line(command_line.begin(), command_line.end());
    line.push_back('\0');
    started = ::CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, IDLE_PRIORITY_CLASS,
                               nullptr, nullptr, &si, &pi) != 0;
    if (!started) start_error = ::GetLastError();
  }
  if (!started) {
    if (exit_code) *exit_code = kStartFailedExitCode;
    if (error_text) *error_text = StartErrorText(command_line, SystemErrorText(start_error));
    return false;
  }
  KernelHandle process(pi.hProcess), thread(pi.hThread);
  // The child holds its own copies now. Our end of its input goes too, so a
  // child that reads sees the end instead of waiting for ever.
  in.read.reset();
  in.write.reset();
  out.write.reset();
  err.write.reset();

  DWORD slice = 100;
  DWORD code = STILL_ACTIVE;
  for (;;) {
    // Shorter waits once output flows, so a chatty child never stalls on a
    // full pipe.
    if (!output.empty() && slice > 10) slice -= 10;
    const bool ended = ::WaitForSingleObject(process.get(), slice) == WAIT_OBJECT_0;
    const bool more_out = Drain(out.read.get(), output);
    const bool more_err = Drain(err.read.get(), error);
    if (ended && !more_out && !more_err) break;
  }
  if (!::GetExitCodeProcess(process.get(), &code)) code = STILL_ACTIVE;
  files::PumpMessagesFor(extra_wait_ms);
  DrainAll(out.read.get(), output);
  DrainAll(err.read.get(), error);

  if (exit_code) *exit_code = code;
  if (error_text) *error_text = error;
  if (output_text) *output_text = output;
  return code == 0;
}

}  // namespace execpipe
