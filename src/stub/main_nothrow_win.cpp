// The stub is built without exceptions, yet the standard library's string
// code still names its throw helpers, and the default ones drag in the
// unwinder, the demangler and a printf (about 130 KB). A stub that runs out
// of memory or indexes past a string end cannot go on anyway: end the process.
#include <windows.h>

namespace std {
[[noreturn]] void __throw_length_error(const char*) { ExitProcess(3); }
[[noreturn]] void __throw_logic_error(const char*) { ExitProcess(3); }
[[noreturn]] void __throw_out_of_range(const char*) { ExitProcess(3); }
[[noreturn]] void __throw_out_of_range_fmt(const char*, ...) { ExitProcess(3); }
[[noreturn]] void __throw_invalid_argument(const char*) { ExitProcess(3); }
[[noreturn]] void __throw_bad_alloc() { ExitProcess(3); }
[[noreturn]] void __throw_bad_array_new_length() { ExitProcess(3); }
}  // namespace std

namespace __gnu_cxx {
void __verbose_terminate_handler() { ExitProcess(3); }
}  // namespace __gnu_cxx
