/*
 * Reads version resources and the system version through Windows calls and hands the numbers to
 * the portable code of win64.h. The OS record is read once and kept for the process; from 6.3 on,
 * its numbers come from kernel32.dll's product version via GetProductVersion. IdentifyOs and
 * GetOsCode combine that record with Is64BitWindows and IsServerOs. Those two are consulted only
 * for the NT family.
 */
#include "sys/win64_win.h"
#include "sys/text_format.h"

#include <windows.h>

#include <cstdio>
#include <vector>

#include "sys/kdebug.h"
#include "sys/kdebug_win.h"
#include "sys/win_handle.h"

namespace {

// Version resources are small; a size beyond this is not a real one.
constexpr DWORD kMaxVersionResource = 16 * 1024 * 1024;

// GetLastError is read as the message is built, so this must run straight after the failing call.
std::string ErrorText(const char* what) {
  return FormatText("%s failed (error %lu)", what, static_cast<unsigned long>(GetLastError()));
}

// An empty path means this program's own executable.
std::string OwnPathOr(const std::string& path) {
  return path.empty() ? kdebug::RunningExePath() : path;
}

// Reads the version resource into `data`; `min_size` pads the buffer.
bool ReadVersionResource(const std::string& file, DWORD min_size, std::vector<char>* data,
                         std::string* error) {
  DWORD ignored = 0;
  // Zero means the file has no readable version resource. A size above 16 MiB is rejected before
  // any buffer is allocated.
  DWORD size = GetFileVersionInfoSizeA(file.c_str(), &ignored);
  if (size == 0) {
    *error = ErrorText("GetFileVersionInfoSize");
    return false;
  }
  if (size > kMaxVersionResource) {
    *error = "version resource too large";
    return false;
  }
  // The buffer is at least min_size bytes, so a caller can ask for more room than the reported
  // size; GetExeVersion asks for 16384.
  data->assign(size < min_size ? min_size : size, '\0');
  if (!GetFileVersionInfoA(file.c_str(), 0, static_cast<DWORD>(data->size()), data->data())) {
    *error = ErrorText("GetFileVersionInfo");
    return false;
  }
  return true;
}

template <typename Fn>
Fn ProcFrom(const char* module, const char* name) {
  // Looks only at modules already loaded and never loads one; a missing module or export gives
  // null.
  HMODULE m = GetModuleHandleA(module);
  if (!m) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

bool HasExport(const char* module, const char* name) {
  HMODULE m = GetModuleHandleA(module);
  if (m) return GetProcAddress(m, name) != nullptr;
  // A module that is not loaded yet is loaded just for this check.
  ModuleHandle loaded(LoadLibraryA(module));
  return loaded && GetProcAddress(loaded.get(), name) != nullptr;
}

std::string SystemFile(const char* name) {
  char dir[MAX_PATH + 1] = {};
  UINT n = GetSystemDirectoryA(dir, MAX_PATH);
  // Zero is a failure, and a value above MAX_PATH means the buffer was too small; both give an
  // empty path.
  if (n == 0 || n > MAX_PATH) return std::string();
  std::string path(dir, n);
  if (path.back() != '\\') path += '\\';
  return path + name;
}

win64::OsVersionRecord ReadOsVersion() {
  win64::OsVersionRecord rec;
  OSVERSIONINFOEXA ex = {};
  ex.dwOSVersionInfoSize = sizeof ex;
  // The extended record is tried first for its product type; product_type stays 0 when only the
  // short record works.
  bool ok = GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&ex)) != 0;
  if (ok) {
    rec.product_type = ex.wProductType;
  } else {
    // Systems before NT 4 SP6 only know the short record.
    ex = OSVERSIONINFOEXA();
    ex.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
    ok = GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&ex)) != 0;
  }
  // If both queries fail, the record is all zeros, which IdentifyOsFrom names "32S".
  if (!ok) return win64::OsVersionRecord();
  rec.major = ex.dwMajorVersion;
  rec.minor = ex.dwMinorVersion;
  rec.build = ex.dwBuildNumber;
  rec.platform = ex.dwPlatformId;
  // The length is bounded by the field's size, in case the text is not terminated.
  rec.service_pack.assign(ex.szCSDVersion, strnlen(ex.szCSDVersion, sizeof ex.szCSDVersion));
  if (rec.platform == 1) rec.build &= 0xFFFF;  // 9x keeps the version in the high word
  if (win64::NeedsKernelVersion(rec))
    rec = win64::ApplyKernelVersion(rec, GetProductVersion(SystemFile("kernel32.dll")));
  return rec;
}

}  // namespace

std::string GetExeVersion(const std::string& path, int width, int parts) {
  std::string file = OwnPathOr(path);
  std::vector<char> data;
  std::string error;
  if (ReadVersionResource(file, 16384, &data, &error)) {
    void* block = nullptr;
    UINT len = 0;
    // The root query yields the fixed file information, which must be a full VS_FIXEDFILEINFO with
    // the expected signature.
    if (VerQueryValueA(data.data(), "\\", &block, &len) && block &&
        len >= sizeof(VS_FIXEDFILEINFO)) {
      const VS_FIXEDFILEINFO* info = static_cast<const VS_FIXEDFILEINFO*>(block);
      if (info->dwSignature == 0xFEEF04BD)
        return win64::FormatFileVersion(info->dwFileVersionMS, info->dwFileVersionLS, width, parts);
      error = "bad fixed file information";
    } else {
      error = "no fixed file information";
    }
  }
  // Every failure path, including a failed resource read, reaches ReportException before the empty
  // result.
  ReportException(error, "Utils.GetExeVersion()", file);
  return std::string();
}

std::string GetProductVersion(const std::string& path, int width, int parts) {
  std::string file = OwnPathOr(path);
  std::vector<char> data;
  std::string error;
  // Unlike GetExeVersion, failures here return empty without a report.
  if (!ReadVersionResource(file, 0, &data, &error)) return std::string();
  void* block = nullptr;
  UINT len = 0;
  if (!VerQueryValueA(data.data(), "\\VarFileInfo\\Translation", &block, &len) || !block ||
      len < 4)
    return std::string();
  // The first translation pair, language then code page, forms the hex key; 0x0409 and 0x04b0 give
  // "040904b0".
  const WORD* pair = static_cast<const WORD*>(block);
  const std::string query =
      FormatText("\\StringFileInfo\\%.4x%.4x\\%s", pair[0], pair[1], "ProductVersion");
  char* text = nullptr;
  len = 0;
  if (!VerQueryValueA(data.data(), query.c_str(), reinterpret_cast<void**>(&text), &len) || !text)
    return std::string();
  // The value must end inside the resource.
  const char* end = data.data() + data.size();
  // The value must start inside the buffer and its length is bounded by the buffer's end, so a
  // missing terminator cannot run past it.
  if (text < data.data() || text >= end) return std::string();
  std::string raw(text, strnlen(text, static_cast<std::size_t>(end - text)));
  return win64::ProductVersionText(raw, width, parts);
}

const win64::OsVersionRecord& GetOsVersionInfo() {
  // Built on first use; later calls return the same record.
  static const win64::OsVersionRecord rec = ReadOsVersion();
  return rec;
}

void IdentifyOs(std::string& version, std::string& name, std::string& service_pack,
                uint32_t& build, uint32_t& code) {
  const win64::OsVersionRecord& rec = GetOsVersionInfo();
  // The 64-bit and server tests only matter for the NT family.
  bool nt = rec.platform == 2;
  // On other platforms both flags are false without the tests being asked.
  win64::OsIdentity id =
      win64::IdentifyOsFrom(rec, nt && Is64BitWindows(), nt && IsServerOs());
  version = id.version;
  name = id.name;
  service_pack = id.service_pack;
  build = id.build;
  code = id.code;
}

// Keeps only the code from IdentifyOs.
uint32_t GetOsCode() {
  std::string version, name, sp;
  uint32_t build = 0, code = 0;
  IdentifyOs(version, name, sp, build, code);
  return code;
}

bool IsWindowsNT() { return GetOsVersionInfo().platform == 2; }

bool IsWindowsXP() {
  // Computed once: true only for NT 5.1.
  static const bool xp = [] {
    const win64::OsVersionRecord& rec = GetOsVersionInfo();
    return rec.platform == 2 && rec.major == 5 && rec.minor == 1;
  }();
  return xp;
}

bool IsWindows8OrLater() { return win64::IsWindows8OrLaterFrom(GetOsVersionInfo()); }

bool Is64BitWindows() {
  static const bool is64 = [] {
    using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
    IsWow64ProcessFn is_wow64 = ProcFrom<IsWow64ProcessFn>("kernel32.dll", "IsWow64Process");
    BOOL wow64 = FALSE;
    // True only when this process runs under WOW64 and all five exports exist. A missing
    // IsWow64Process, a failed call or no WOW64 gives false.
    if (!is_wow64 || !is_wow64(GetCurrentProcess(), &wow64) || !wow64) return false;
    return HasExport("kernel32.dll", "GetNativeSystemInfo") &&
           HasExport("kernel32.dll", "Wow64DisableWow64FsRedirection") &&
           HasExport("kernel32.dll", "Wow64RevertWow64FsRedirection") &&
           HasExport("kernel32.dll", "GetSystemWow64DirectoryA") &&
           HasExport("advapi32.dll", "RegDeleteKeyExA");
  }();
  return is64;
}

bool IsServerOs() {
  // SM_SERVERR2 counts first. Otherwise product type 2 or 3 decides, and that type is 0 when the
  // extended record could not be read.
  if (GetSystemMetrics(SM_SERVERR2) != 0) return true;
  uint32_t type = GetOsVersionInfo().product_type;
  return type == 2 || type == 3;
}
