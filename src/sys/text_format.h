// printf-style formatting into std::string. On Windows it uses the system C
// library's formatter instead of the runtime's own C99 printf, which would
// add some 90 KB to the stub; keep formats to what both understand
// (%d %u %s %x %f with precision; no %lld, no %zu).
#pragma once
#include <cstdarg>
#include <string>

#if defined(__GNUC__)
#define TEXT_FORMAT_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define TEXT_FORMAT_PRINTF(f, a)
#endif

std::string FormatText(const char* format, ...) TEXT_FORMAT_PRINTF(1, 2);
std::string FormatTextV(const char* format, va_list args);
// Fixed-point text with '.' and the given number of decimals ("%.*f").
std::string FixedPoint(double value, int decimals);
