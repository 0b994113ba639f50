// Language texts are stored in the code page of their character set
// ("Charset=" in the section); `pack list` shows them as UTF-8.
#pragma once
#include <string>

namespace packtext {

// The Windows ANSI code page of a font character set (Charset 0 = 1252,
// 161 = 1253, 177 = 1255, 204 = 1251, ...); 1252 for one it does not know.
int CodePageOfCharset(int charset);

// The bytes as UTF-8 from that code page; bytes it cannot convert become
// U+FFFD. Plain ASCII comes back unchanged.
std::string ToUtf8(const std::string& bytes, int code_page);

}  // namespace packtext
