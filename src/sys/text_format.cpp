#include "sys/text_format.h"

#include <cstdio>

namespace {

// Bytes written, or -1 when the buffer was too small (or the format bad).
int FormatInto(char* buffer, size_t size, const char* format, va_list args) {
#if defined(_WIN32)
  // The system formatter returns -1 when it runs out of room and does not
  // always terminate the text.
  int n = _vsnprintf(buffer, size, format, args);
  return (n < 0 || static_cast<size_t>(n) >= size) ? -1 : n;
#else
  int n = std::vsnprintf(buffer, size, format, args);
  return (n < 0 || static_cast<size_t>(n) >= size) ? -1 : n;
#endif
}

}  // namespace

std::string FormatTextV(const char* format, va_list args) {
  // Grow until the text fits; a format that never fits (bad format) ends at 1 MiB.
  for (size_t size = 256; size <= (1u << 20); size *= 4) {
    std::string buffer(size, '\0');
    va_list copy;
    va_copy(copy, args);
    const int n = FormatInto(&buffer[0], size, format, copy);
    va_end(copy);
    if (n >= 0) {
      buffer.resize(static_cast<size_t>(n));
      return buffer;
    }
  }
  return std::string();
}

std::string FormatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatTextV(format, args);
  va_end(args);
  return text;
}

std::string FixedPoint(double value, int decimals) { return FormatText("%.*f", decimals, value); }
