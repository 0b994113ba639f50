// The stub is built without exceptions, yet the standard library's string
// code still names its throw helpers, and the default ones drag in the
// unwinder, the demangler and a printf (about 130 KB). A stub that runs out
// of memory or indexes past a string end cannot go on anyway: end the process.
#include <windows.h>

#include <cstdlib>

namespace std {
[[noreturn]] void __throw_length_error(const char*) { ExitProcess(3); }
[[noreturn]] void __throw_logic_error(const char*) { ExitProcess(3); }
[[noreturn]] void __throw_out_of_range(const char*) { ExitProcess(3); }
[[noreturn]] void __throw_out_of_range_fmt(const char*, ...) { ExitProcess(3); }
[[noreturn]] void __throw_invalid_argument(const char*) { ExitProcess(3); }
[[noreturn]] void __throw_bad_alloc() { ExitProcess(3); }
[[noreturn]] void __throw_bad_array_new_length() { ExitProcess(3); }
// An empty std::function called: the library's helper throws, and with it
// comes the whole exception runtime and unwinder (some 45 KB).
[[noreturn]] void __throw_bad_function_call() { ExitProcess(3); }
}  // namespace std

// The library's operator new throws std::bad_alloc, which brings the whole
// exception runtime along; ours ends the process instead, like the helpers above.
void* operator new(size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (!p) ExitProcess(3);
  return p;
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace __gnu_cxx {
void __verbose_terminate_handler() { ExitProcess(3); }
}  // namespace __gnu_cxx

// Our own copy of the string code, compiled without exceptions: the
// library's prebuilt copy would bring its exception support and unwinder
// (some 55 KB) along with it.
#include <string>
template class std::basic_string<char>;
