/*
 * Resolves translated strings from a package's language block. A section is chosen once per
 * process: the thread locale's primary language ID is turned into a name through LanguageIdTable
 * and matched against section names, with the English section or a lone section as fallback and
 * "*" when nothing fits. Lookups then search that cached section for "key=" anchored on the 0x01
 * separator. The typed accessors fall back to the built-in English defaults, or to fixed numbers,
 * when a value is missing or does not parse.
 */
#include "ui/slang_id.h"

#include "ui/kmsgbox.h"
#include "ui/sub.h"

// Rows are matched by a substring of the two-digit ID, so order matters: CROATIAN comes before
// SERBIAN and takes 26, and 52 lands on the 2052 row.
const char* const LanguageIdTable =
    "|AFRIKAANS            = 54"
    "|ALBANIAN             = 28"
    "|ARABIC               = 01"
    "|BASQUE               = 45"
    "|BELARUSIAN           = 35"
    "|BULGARIAN            = 02"
    "|CATALAN              = 03"
    "|CHINESE              = 04"
    "|CROATIAN             = 26"
    "|CZECH                = 05"
    "|DANISH               = 06"
    "|DUTCH                = 19"
    "|ENGLISH              = 09"
    "|ESTONIAN             = 37"
    "|FAEROESE             = 56"
    "|FARSI                = 41"
    "|FINNISH              = 11"
    "|FRENCH               = 12"
    "|GERMAN               = 07"
    "|GREEK                = 08"
    "|HEBREW               = 13"
    "|HUNGARIAN            = 14"
    "|ICELANDIC            = 15"
    "|INDONESIAN           = 33"
    "|ITALIAN              = 16"
    "|JAPANESE             = 17"
    "|KOREAN               = 18"
    "|LATVIAN              = 38"
    "|LITHUANIAN           = 39"
    "|NORWEGIAN            = 20"
    "|POLISH               = 21"
    "|PORTUGUESE           = 22"
    "|ROMANIAN             = 24"
    "|RUSSIAN              = 25"
    "|SERBIAN              = 26"
    "|SLOVAK               = 27"
    "|SLOVENIAN            = 36"
    "|SPANISH              = 10"
    "|SWEDISH              = 29"
    "|THAI                 = 30"
    "|TURKISH              = 31"
    "|UKRAINIAN            = 34"
    "|VIETNAMESE           = 42"
    "|CHINESE(SIMPLIFIED)  = 2052"
    "|CHINESE(TRADITIONAL) = 1028"
    "|DUTCH(FLEMISH)       = 2067"
    "|DUTCH(STANDARD)      = 1043"
    "|PORTUGUESE(PORTUGAL) = 2070"
    "|PORTUGUESE(BRAZIL)   = 1046"
    "|SERBIAN(LATIN)       = 2074"
    "|SERBIAN(CYRILIC)     = 3098"
    "|";

namespace {

// Separator between the items of a section; LangSectionValue anchors each key search on it, so a
// key matches only at the start of an item.
const char kSectionSep = '\x01';

struct KeyDefault {
  const char* key;
  const char* text;
};

// Searched linearly with case ignored; a key absent here has an empty default.
const KeyDefault kDefaults[] = {
    {"s0", "Tarsen Installation Suite"},
    {"s1", "Extracting Files..."},
    {"s2", "Tarsen will extract files to your Temp Drive (<DRIVE>)<P>"},
    {"s3", "Limited Free Space on your Temp Drive! (<DRIVE>)<P>"},
    {"s4", "<P>Estimated space required on your Temp drive is: <T>  <SPACE_REQ> MB<P>"},
    {"s5", "Free space available on your Temp drive is: <T>  <SPACE_AVAIL> MB<P>"},
    {"s6", "<P>Continue with Setup?<P>"},
    {"s7", "Bad CRC!<P>This indicates that your setup file might be corrupted..."},
    {"s8", "Please insert <B>DISK #<DISK_NUM></B> and press OK to continue"},
    {"s10", "Downloading File..."},
    {"s11",
     "<b>INTERNET DOWNLOAD</b><p><p>Tarsen will download the Setup File from the Internet...<p>"
     "Please make sure your Internet connection is properly set.<p><p>Continue with Setup?<p><P>"
     "Size: <SIZE> MB<P>"},
    {"s12", "No valid Internet Connection.<p>Can not Download File!"},
    {"BtnText", DefaultButtonTexts},
    {"Attention", "Attention"},
    {"Confirm", "Confirm"},
    {"Error", "Error"},
    {"Charset", "0"},
    {"FontSize", "8"},
    {"FontName", "Tahoma"},
};

// ASCII-only uppercasing that keeps the byte length, which LangSectionValue relies on when it uses
// a position found in the uppercased copy on the original.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Trims spaces only; tabs and other blanks stay.
std::string TrimBlanks(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  return s.substr(b, e - b);
}

// Decimal, optional sign, blanks around tolerated; false on anything else or
// on a value outside int.
bool ParseInt(const std::string& text, int* out) {
  const std::string t = TrimBlanks(text);
  size_t i = 0;
  bool neg = false;
  // The sign is optional; a lone sign leaves no digits and fails on the next check.
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) neg = t[i++] == '-';
  if (i >= t.size()) return false;
  long long v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    v = v * 10 + (t[i] - '0');
    // Stops growth early but lets 2147483648 through, so that -2147483648 can still be formed;
    // "99999999999" fails here while its digits are read.
    if (v > 2147483648LL) return false;
  }
  if (neg) v = -v;
  // A positive 2147483648 is rejected here, while -2147483648 passes.
  if (v > 2147483647LL || v < -2147483647LL - 1) return false;
  *out = static_cast<int>(v);
  return true;
}

// Filled by SelectedLangSection. ChooseLangSection never returns an empty string, so once set this
// stays non-empty until ResetSelectedLangSectionForTests.
std::string g_selected_section;  // empty = not chosen yet

}  // namespace

std::string LangDefaultText(const std::string& key) {
  const std::string k = Upper(key);
  for (const auto& d : kDefaults)
    if (Upper(d.key) == k) return d.text;
  return std::string();
}

std::string LanguageNameOfId(int id) {
  if (id < 0) return std::string();
  std::string digits = std::to_string(id);
  // Pads to two digits, so 9 becomes "09"; a bare "9" would first hit DUTCH's "19".
  if (digits.size() < 2) digits.insert(0, 2 - digits.size(), '0');
  const std::string table = LanguageIdTable;
  const int rows = SUB::Count(table);
  for (int r = 0; r < rows; ++r) {
    const std::string row = SUB::Item(table, r, "");
    // Substring test over the whole row; names hold no digits, so only the ID part can match, at
    // any position in it.
    if (row.find(digits) == std::string::npos) continue;
    // The name is the row up to '=' with blanks trimmed: "ENGLISH              = 09" gives
    // "ENGLISH".
    return TrimBlanks(row.substr(0, row.find('=')));
  }
  return std::string();
}

int PrimaryLanguageIdOfLocale(uint32_t locale_id) {
  // A zero low word, as in 0x10000, is read as English.
  if ((locale_id & 0xFFFFu) == 0) return 9;
  // Low 10 bits: 0x0C1A gives 0x1A, which is 26.
  return static_cast<int>(locale_id & 0x3FFu);
}

#ifndef _WIN32
// Native builds report locale 0x0409, so SystemLanguageName there is "ENGLISH".
uint32_t ThreadLocaleId() { return 0x0409; }
#endif

std::string SystemLanguageName() {
  // Computed on the first call only; later locale changes are not seen.
  static const int id = PrimaryLanguageIdOfLocale(ThreadLocaleId());
  return LanguageNameOfId(id);
}

std::string FindLangSection(const std::string& language_block, const std::string& name) {
  // An empty or malformed block (first and last byte differ) holds no sections.
  if (language_block.size() < 2 || language_block.front() != language_block.back()) return "*";
  // The block's first byte is its separator, whatever its value.
  const char sep = language_block[0];
  const std::string want = Upper(TrimBlanks(name));
  // One walk over the sections: the block may be megabytes of separators.
  int sections = 0;
  // Bounds of the first section, kept for the lone-section fallback.
  size_t only_begin = 0, only_end = 0;
  for (size_t begin = 1;;) {
    // A section runs from begin to the next separator; because the last byte equals the first, the
    // last section is closed too.
    const size_t end = language_block.find(sep, begin);
    if (end == std::string::npos) break;
    // Item 0 of the section, with the section's own first byte as separator.
    std::string section_name;
    // A section under 2 bytes has no name; its name stays empty, so only an empty wanted name
    // matches it.
    if (end - begin >= 2) {
      const char inner = language_block[begin];
      // The name ends at the next copy of the section's first byte; if that copy lies past the
      // section's end, the name stays empty.
      const size_t name_end = language_block.find(inner, begin + 1);
      if (name_end != std::string::npos && name_end < end)
        section_name = language_block.substr(begin + 1, name_end - begin - 1);
    }
    // The first match wins even when later sections match too, and a matching section shorter than
    // 2 bytes gives "*" instead of letting the walk go on.
    if (Upper(TrimBlanks(section_name)) == want)
      return end - begin < 2 ? "*" : language_block.substr(begin, end - begin);
    // Counts every section, empty ones too, so a block of many empty sections is never treated as
    // holding just one.
    if (sections++ == 0) only_begin = begin, only_end = end;
    begin = end + 1;
  }
  // Exactly one section is taken whatever its name, provided it is long enough to hold one.
  if (sections == 1 && only_end - only_begin >= 2)
    return language_block.substr(only_begin, only_end - only_begin);
  return "*";
}

std::string ChooseLangSection(const std::string& language_block, const std::string& system_language_name) {
  std::string section = FindLangSection(language_block, system_language_name);
  if (section == "*") section = FindLangSection(language_block, "English");
  return section;
}

std::string SelectedLangSection(const std::string& language_block) {
  // Caches the result even when it is "*", so a later block with a usable section does not change
  // the choice.
  if (g_selected_section.empty()) g_selected_section = ChooseLangSection(language_block, SystemLanguageName());
  return g_selected_section;
}

void ResetSelectedLangSectionForTests() { g_selected_section.clear(); }

std::string LangSectionValue(const std::string& section, const std::string& key, const std::string& def) {
  // Both "*" and "" end here; a section that can hold a name has at least 2 bytes.
  if (section.size() <= 1) return def;
  const std::string s = SUB::DropBlanksBeforeEquals(section);
  // The leading 0x01 keeps "s2" off "as2=", and the trailing '=' keeps "s1" off "s10=".
  const std::string pattern = kSectionSep + key + "=";
  // Both sides are uppercased, so keys ignore case; with duplicate keys the first pair found wins.
  const size_t pos = Upper(s).find(Upper(pattern));
  if (pos == std::string::npos) return def;
  const size_t start = pos + pattern.size();
  // The value runs to the next 0x01, or to the end when the last pair is unclosed; an empty value
  // comes back as "", not def.
  size_t end = s.find(kSectionSep, start);
  if (end == std::string::npos) end = s.size();
  return s.substr(start, end - start);
}

std::string LangLookup(const std::string& language_block, const std::string& key, const std::string& def) {
  return LangSectionValue(SelectedLangSection(language_block), key, def);
}

std::string LangText(const std::string& language_block, const std::string& key) {
  return LangLookup(language_block, key, LangDefaultText(key));
}

int LangCharset(const std::string& language_block) {
  int v;
  // Falls back to 0 both when the key is missing and when its value does not parse, for example
  // "abc" or "1.5".
  return ParseInt(LangLookup(language_block, "Charset", "0"), &v) ? v : 0;
}

int LangFontSize(const std::string& language_block) {
  int v;
  // A negative size such as -2 parses and is returned as it is.
  return ParseInt(LangLookup(language_block, "FontSize", "8"), &v) ? v : 8;
}

std::string LangFontName(const std::string& language_block) {
  // Returned untrimmed; an empty value gives "" rather than "Tahoma".
  return LangLookup(language_block, "FontName", "Tahoma");
}
