/*
 * Binds the process-status library at run time on first use and uses it to list process ids and to
 * read the first module name of an opened process. Library() holds the loaded module and the
 * function pointers in statics for the rest of the run; each call checks its pointer and answers
 * empty when the library or the function is missing.
 */
#include "agent/process_psapi_win.h"

#include "sys/win_handle.h"

namespace process {

namespace {

using EnumProcessesFn = BOOL(WINAPI*)(DWORD*, DWORD, DWORD*);
using EnumProcessModulesFn = BOOL(WINAPI*)(HANDLE, HMODULE*, DWORD, DWORD*);
using ModuleNameFn = DWORD(WINAPI*)(HANDLE, HMODULE, LPSTR, DWORD);

struct Psapi {
  EnumProcessesFn enum_processes = nullptr;
  EnumProcessModulesFn enum_modules = nullptr;
  ModuleNameFn file_name = nullptr;
  ModuleNameFn base_name = nullptr;
};

template <typename F>
F Bind(HMODULE m, const char* name) {
  // GetProcAddress returns a generic function pointer; the cast through void* gives the typed one,
  // and a missing export leaves nullptr for the callers to check.
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

// Loaded once and kept for the life of the process: the agent polls.
const Psapi& Library() {
  static Psapi p;
  static ModuleHandle module;
  static bool loaded = false;
  if (!loaded) {
    // Set before loading, so a failed load is not retried on later calls.
    loaded = true;
    module.reset(LoadLibraryA("PSAPI.dll"));
    if (HMODULE m = module.get()) {
      p.enum_processes = Bind<EnumProcessesFn>(m, "EnumProcesses");
      p.enum_modules = Bind<EnumProcessModulesFn>(m, "EnumProcessModules");
      p.file_name = Bind<ModuleNameFn>(m, "GetModuleFileNameExA");
      p.base_name = Bind<ModuleNameFn>(m, "GetModuleBaseNameA");
    }
  }
  return p;
}

// A system with more processes than this is not one we run on; the bound
// keeps the growing loop finite.
constexpr DWORD kMaxIdBytes = 4 * 1024 * 1024;

}  // namespace

std::vector<uint32_t> ProcessIds() {
  const Psapi& p = Library();
  std::vector<uint32_t> ids;
  if (!p.enum_processes) return ids;
  // EnumProcesses fills the whole buffer when it is too small, so a result shorter than the buffer
  // means the list is complete; if even the 4 MiB buffer fills, the empty vector is returned.
  for (DWORD bytes = 1024; bytes <= kMaxIdBytes; bytes += 1024) {
    std::vector<DWORD> buf(bytes / sizeof(DWORD));
    DWORD got = 0;
    if (!p.enum_processes(buf.data(), bytes, &got)) return ids;
    if (got < bytes) {
      ids.assign(buf.begin(), buf.begin() + got / sizeof(DWORD));
      return ids;
    }
  }
  return ids;
}

std::string FirstModuleFileName(HANDLE process, bool full) {
  const Psapi& p = Library();
  ModuleNameFn fn = full ? p.file_name : p.base_name;
  if (!p.enum_modules || !fn) return "";
  HMODULE first = nullptr;
  DWORD needed = 0;
  // One slot is enough because only the first module, the program's own file, is wanted; needed
  // may report more than fits.
  if (!p.enum_modules(process, &first, sizeof first, &needed) || !first) return "";
  char buf[MAX_PATH * 2];
  const DWORD n = fn(process, first, buf, sizeof buf);
  // A length that fills the buffer may be a cut-off name, so it is treated as unreadable.
  if (n == 0 || n >= sizeof buf) return "";
  return std::string(buf, n);
}

}  // namespace process
