/*
 * Maps a font character set number to a Windows code page and turns text stored in that code page
 * into UTF-8. On Windows it uses the system conversion calls and elsewhere iconv.
 */
#include "code_page.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

#include <cstdio>

namespace packtext {

// The fixed table is searched in order, and any charset not listed, negative ones included, falls
// back to 1252.
int CodePageOfCharset(int charset) {
  static const struct {
    int charset, code_page;
  } kTable[] = {{0, 1252},   {1, 1252},   {128, 932}, {129, 949}, {130, 1361}, {134, 936},
                {136, 950},  {161, 1253}, {162, 1254}, {163, 1258}, {177, 1255}, {178, 1256},
                {186, 1257}, {204, 1251}, {222, 874}, {238, 1250}};
  for (const auto& e : kTable)
    if (e.charset == charset) return e.code_page;
  return 1252;
}

namespace {

bool IsAscii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

std::string ToUtf8(const std::string& bytes, int code_page) {
  // Input that is all ASCII comes back as it is, so the common case never reaches a converter.
  if (IsAscii(bytes)) return bytes;
#ifdef _WIN32
  // This is two passes: the first call only measures the UTF-16 length and the second fills a
  // buffer of that size. If measuring fails, the input bytes are returned unchanged.
  const int wide = MultiByteToWideChar(UINT(code_page), 0, bytes.data(), int(bytes.size()), nullptr, 0);
  if (wide <= 0) return bytes;
  std::wstring w(size_t(wide), L'\0');
  MultiByteToWideChar(UINT(code_page), 0, bytes.data(), int(bytes.size()), &w[0], wide);
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, nullptr, 0, nullptr, nullptr);
  std::string out(size_t(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, &out[0], n, nullptr, nullptr);
  return out;
#else
  char name[16];
  // The iconv name is built from the number, so 1251 becomes "CP1251". A name iconv does not know
  // makes iconv_open fail, and the bytes come back unchanged.
  std::snprintf(name, sizeof name, "CP%d", code_page);
  iconv_t cd = iconv_open("UTF-8", name);
  if (cd == iconv_t(-1)) return bytes;
  std::string out;
  const char* in = bytes.data();
  size_t in_left = bytes.size();
  char buf[256];
  // The loop converts into 256-byte chunks and appends whatever each call wrote before it looks at
  // the call's result.
  while (in_left > 0) {
    char* o = buf;
    size_t o_left = sizeof buf;
    const size_t r = iconv(cd, const_cast<char**>(&in), &in_left, &o, &o_left);
    out.append(buf, sizeof buf - o_left);
    // A byte the code page leaves undefined: shown as U+FFFD, and on.
    if (r == size_t(-1) && o_left == sizeof buf && in_left > 0) {
      out += "\xEF\xBF\xBD";
      ++in;
      --in_left;
    }
  }
  iconv_close(cd);
  return out;
#endif
}

}  // namespace packtext
