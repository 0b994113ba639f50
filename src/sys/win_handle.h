// One move-only owner for every Win32 handle kind. A traits type names the
// invalid value and the close call, so no path can leak a handle.
#pragma once
#include <windows.h>
#include <wininet.h>

template <typename Traits>
class WinHandle {
 public:
  using Type = typename Traits::Type;
  WinHandle() noexcept : h_(Traits::Invalid()) {}
  explicit WinHandle(Type h) noexcept : h_(h) {}
  WinHandle(WinHandle&& o) noexcept : h_(o.release()) {}
  WinHandle& operator=(WinHandle&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  WinHandle(const WinHandle&) = delete;
  WinHandle& operator=(const WinHandle&) = delete;
  ~WinHandle() { reset(); }

  Type get() const noexcept { return h_; }
  bool valid() const noexcept { return h_ != Traits::Invalid(); }
  explicit operator bool() const noexcept { return valid(); }
  // Gives up ownership without closing.
  Type release() noexcept {
    Type h = h_;
    h_ = Traits::Invalid();
    return h;
  }
  void reset(Type h = Traits::Invalid()) noexcept {
    if (h_ != Traits::Invalid()) Traits::Close(h_);
    h_ = h;
  }
  // For APIs that fill in a handle: closes the old one first.
  Type* receive() noexcept {
    reset();
    return &h_;
  }

 private:
  Type h_;
};

namespace winhandle {
// CreateFile and friends: INVALID_HANDLE_VALUE.
struct FileTraits {
  using Type = HANDLE;
  static Type Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(Type h) { ::CloseHandle(h); }
};
// Processes, threads, pipes, events: NULL.
struct KernelTraits {
  using Type = HANDLE;
  static Type Invalid() { return nullptr; }
  static void Close(Type h) { ::CloseHandle(h); }
};
struct FindTraits {
  using Type = HANDLE;
  static Type Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(Type h) { ::FindClose(h); }
};
struct RegKeyTraits {
  using Type = HKEY;
  static Type Invalid() { return nullptr; }
  static void Close(Type h) { ::RegCloseKey(h); }
};
struct ModuleTraits {
  using Type = HMODULE;
  static Type Invalid() { return nullptr; }
  static void Close(Type h) { ::FreeLibrary(h); }
};
struct GdiTraits {
  using Type = HGDIOBJ;
  static Type Invalid() { return nullptr; }
  static void Close(Type h) { ::DeleteObject(h); }
};
struct AtomTraits {
  using Type = ATOM;
  static Type Invalid() { return 0; }
  static void Close(Type a) { ::GlobalDeleteAtom(a); }
};
struct WindowTraits {
  using Type = HWND;
  static Type Invalid() { return nullptr; }
  static void Close(Type h) { ::DestroyWindow(h); }
};
}  // namespace winhandle

using FileHandle = WinHandle<winhandle::FileTraits>;
using KernelHandle = WinHandle<winhandle::KernelTraits>;
using FindHandle = WinHandle<winhandle::FindTraits>;
using RegKey = WinHandle<winhandle::RegKeyTraits>;
using ModuleHandle = WinHandle<winhandle::ModuleTraits>;
using GdiObject = WinHandle<winhandle::GdiTraits>;
using GlobalAtom = WinHandle<winhandle::AtomTraits>;
using WindowHandle = WinHandle<winhandle::WindowTraits>;
// HINTERNET: closed with InternetCloseHandle, which the HTTP client binds at
// run time, so that module defines its own traits next to the binding.
