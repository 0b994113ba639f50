// The language block of a package and its lookups: section choice, key
// values with their defaults, and the numbers read from them.
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "ui/slang_id.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Line 1: the system language name and a key; the rest: the block.
  const auto parts = fuzz::Split(data, size, '\n', 3);
  const std::string& language = parts[0];
  const std::string& key = parts[1];
  const std::string& block = parts[2];

  for (const std::string& name : {language, std::string("English"), std::string("*")}) {
    const std::string section = FindLangSection(block, name);
    FUZZ_CHECK(section == "*" || section.size() <= block.size(), "a section larger than its block");
    LangSectionValue(section, key, "def");
    LangSectionValue(section, "s1", "");
  }
  const std::string chosen = ChooseLangSection(block, language);
  FUZZ_CHECK(chosen == "*" || chosen.size() <= block.size(), "a chosen section larger than its block");
  LangSectionValue(chosen, key, "def");
  LangSectionValue(block, key, "def");

  // The process-wide choice is made once; forget it so each input chooses.
  ResetSelectedLangSectionForTests();
  LangLookup(block, key, "def");
  static const char* const kKeys[] = {"s0", "s5", "s12", "BtnText", "Error", "Attention",
                                      "Confirm", "Charset", "FontSize", "FontName"};
  for (const char* k : kKeys) LangText(block, k);
  LangText(block, key);
  LangCharset(block);
  LangFontSize(block);
  LangFontName(block);
  LangDefaultText(key);
  ResetSelectedLangSectionForTests();

  fuzz::Bytes in(data, size);
  const uint32_t id = in.U32();
  LanguageNameOfId(int(id));
  LanguageNameOfId(int(id & 0x3FF));
  PrimaryLanguageIdOfLocale(id);
  return 0;
}
