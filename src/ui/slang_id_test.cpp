/*
 * Tests the language lookups against blocks built by hand, or through the package builder's
 * encoder when its header is present, so that reader and writer agree byte for byte. Table lookups
 * are checked row by row, substring hits included, and locale IDs by their masked bits.
 * FindLangSection is compared with a slower reference that fetches each section through the SUB
 * list operations, over 20000 pseudo-random short blocks and over megabyte blocks. Tests that pass
 * through the process-wide choice use a fixture that resets it before and after each test.
 */
#include "ui/slang_id.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ui/kmsgbox.h"
#include "ui/sub.h"

#if __has_include("package_writer.h")
#include "package_writer.h"
#endif

namespace {

// A language section: 0x01 name 0x01 pair 0x01 pair 0x01 ...
std::string Section(const std::string& name, const std::vector<std::string>& pairs) {
  // Both ends are 0x01, so item 0 is the name and every pair is closed: Section("E", {"a=1"})
  // gives "\x01E\x01a=1\x01".
  std::string s = "\x01" + name + "\x01";
  for (const auto& p : pairs) s += p + "\x01";
  return s;
}

// A language block made by hand: 0x02 section 0x02 section 0x02
std::string HandBlock(const std::vector<std::string>& sections) {
  // With no sections the block is the single byte 0x02, which FindLangSection treats as holding
  // none.
  std::string b = "\x02";
  for (const auto& s : sections) b += s + "\x02";
  return b;
}

#if __has_include("package_writer.h")
// Also enables the builder test at the end of the file.
#define HAVE_PACKAGE_WRITER 1
// Blocks come from the package builder's encoder, so reader and writer are
// held to one format; sections are taken apart again into name and pairs.
std::string Block(const std::vector<std::string>& sections) {
  std::vector<packwriter::LanguageSection> in;
  for (const auto& text : sections) {
    packwriter::LanguageSection sec;
    // Each test section is split with the SUB list operations: item 0 becomes the name, each later
    // item a pair.
    const int n = SUB::Count(text);
    sec.name = SUB::Item(text, 0, "");
    for (int i = 1; i < n; ++i) {
      const std::string pair = SUB::Item(text, i, "");
      const size_t eq = pair.find('=');
      // A pair without '=' becomes a key with an empty value.
      sec.pairs.emplace_back(pair.substr(0, eq), eq == std::string::npos ? "" : pair.substr(eq + 1));
    }
    in.push_back(sec);
  }
  std::string error;
  std::string block = packwriter::EncodeLanguageBlock(in, &error);
  // The encoder must accept the input without error and produce exactly the hand layout, so both
  // build paths feed identical bytes to the reader.
  EXPECT_EQ(error, "");
  EXPECT_EQ(block, HandBlock(sections));
  return block;
}
#else
std::string Block(const std::vector<std::string>& sections) { return HandBlock(sections); }
#endif

TEST(SLangIdTest, TableHasEveryRowInOrder) {
  const std::string table = LanguageIdTable;
  // 51 rows; index -1 is expected to give the last row.
  ASSERT_EQ(SUB::Count(table), 51);
  EXPECT_EQ(SUB::Item(table, 0), "AFRIKAANS            = 54");
  EXPECT_EQ(SUB::Item(table, 12), "ENGLISH              = 09");
  EXPECT_EQ(SUB::Item(table, -1), "SERBIAN(CYRILIC)     = 3098");
}

TEST(SLangIdTest, LanguageNameOfId) {
  // 26 is absent as SERBIAN because CROATIAN's row, earlier in the table, also holds 26 and wins.
  // The negative ID returns empty before any search.
  const std::pair<int, const char*> rows[] = {
      {54, "AFRIKAANS"},   {28, "ALBANIAN"},   {1, "ARABIC"},       {45, "BASQUE"},
      {35, "BELARUSIAN"},  {2, "BULGARIAN"},   {3, "CATALAN"},      {4, "CHINESE"},
      {26, "CROATIAN"},    {5, "CZECH"},       {6, "DANISH"},       {19, "DUTCH"},
      {9, "ENGLISH"},      {37, "ESTONIAN"},   {56, "FAEROESE"},    {41, "FARSI"},
      {11, "FINNISH"},     {12, "FRENCH"},     {7, "GERMAN"},       {8, "GREEK"},
      {13, "HEBREW"},      {14, "HUNGARIAN"},  {15, "ICELANDIC"},   {33, "INDONESIAN"},
      {16, "ITALIAN"},     {17, "JAPANESE"},   {18, "KOREAN"},      {38, "LATVIAN"},
      {39, "LITHUANIAN"},  {20, "NORWEGIAN"},  {21, "POLISH"},      {22, "PORTUGUESE"},
      {24, "ROMANIAN"},    {25, "RUSSIAN"},    {27, "SLOVAK"},      {36, "SLOVENIAN"},
      {10, "SPANISH"},     {29, "SWEDISH"},    {30, "THAI"},        {31, "TURKISH"},
      {34, "UKRAINIAN"},   {42, "VIETNAMESE"}, {2052, "CHINESE(SIMPLIFIED)"},
      {1028, "CHINESE(TRADITIONAL)"},          {2067, "DUTCH(FLEMISH)"},
      {1043, "DUTCH(STANDARD)"},               {2070, "PORTUGUESE(PORTUGAL)"},
      {1046, "PORTUGUESE(BRAZIL)"},            {2074, "SERBIAN(LATIN)"},
      {3098, "SERBIAN(CYRILIC)"},
      // The digit string may hit any row that contains it: the first one wins.
      {52, "CHINESE(SIMPLIFIED)"},  // "52" inside 2052
      {67, "DUTCH(FLEMISH)"},
      {0, ""},  // "00" is in no row
      {23, ""}, {99, ""}, {1023, ""}, {-1, ""},
  };
  for (const auto& r : rows) EXPECT_EQ(LanguageNameOfId(r.first), r.second) << r.first;
}

TEST(SLangIdTest, PrimaryLanguageIdOfLocale) {
  // 0x0C1A masks to 0x1A = 26, 0x0804 to 4, 0x07FF to 0x3FF; 0x0000 and 0x10000 have a zero low
  // word and give 9.
  const std::pair<uint32_t, int> cases[] = {
      {0x0409, 9},  {0x0809, 9},  {0x040C, 12}, {0x0415, 21}, {0x0411, 17},
      {0x0C1A, 26}, {0x0804, 4},  {0x0000, 9},  {0x10000, 9}, {0x07FF, 0x3FF},
  };
  for (const auto& c : cases) EXPECT_EQ(PrimaryLanguageIdOfLocale(c.first), c.second) << std::hex << c.first;
}

TEST(SLangIdTest, SystemLanguageNameFollowsTheThreadLocale) {
  EXPECT_EQ(SystemLanguageName(), LanguageNameOfId(PrimaryLanguageIdOfLocale(ThreadLocaleId())));
  // Holds only when the thread locale's primary ID appears in the table.
  EXPECT_FALSE(SystemLanguageName().empty());
}

TEST(SLangIdTest, ChooseLangSection) {
  const std::string english = Section("English", {"s0=Hello"});
  const std::string french = Section("FRENCH", {"s0=Bonjour"});
  const std::string german = Section("GERMAN", {"s0=Hallo"});
  const std::string deutsch = Section("Deutsch", {"s0=Hallo"});
  const std::string padded = Section("  french ", {"s0=Salut"});
  const std::string unnamed = Section("", {"s0=Nameless"});
  struct Case {
    const char* what;
    std::string block;
    std::string system;
    std::string want;
  };
  // Cases in order: a lone section is used although its name differs; an exact match; no match
  // falls back to English; no match and no English gives "*"; "  french " matches after trimming;
  // the first of two matching sections wins; an empty system name falls back to English; an empty
  // name matches an empty section name; empty, one-byte and malformed blocks (first byte 0x02,
  // last 0x01); a lone empty section, too short.
  const Case cases[] = {
      {"one section wins over its name", Block({deutsch}), "ENGLISH", deutsch},
      {"French system", Block({english, french}), LanguageNameOfId(12), french},
      {"Polish system falls back to English", Block({english, french}), LanguageNameOfId(21), english},
      {"nothing applies", Block({german, french}), LanguageNameOfId(17), "*"},
      {"names trimmed, case ignored", Block({english, padded}), "FRENCH", padded},
      {"first equal section", Block({french, padded}), "French", french},
      {"unknown system language", Block({german, english}), "", english},
      {"empty name matches empty section name", Block({unnamed, english}), "", unnamed},
      {"empty block", "", "ENGLISH", "*"},
      {"block of one byte", "\x02", "ENGLISH", "*"},
      {"malformed block", "\x02" + english, "ENGLISH", "*"},
      {"section too short to hold a key", HandBlock({""}), "ENGLISH", "*"},
  };
  for (const auto& c : cases) EXPECT_EQ(ChooseLangSection(c.block, c.system), c.want) << c.what;
}

TEST(SLangIdTest, FindLangSectionDoesNotFallBack) {
  const std::string english = Section("English", {});
  const std::string french = Section("French", {});
  // No match among two sections gives "*": the English fallback belongs to ChooseLangSection, not
  // here.
  EXPECT_EQ(FindLangSection(Block({english, french}), "POLISH"), "*");
  EXPECT_EQ(FindLangSection(Block({english, french}), "english"), english);
}

// The section rule stated through the list operations (item s fetched on
// its own, each time from the start): the result the lookup must keep.
std::string RuleFindLangSection(const std::string& block, const std::string& name) {
  // Trims blanks and uppercases, matching Upper(TrimBlanks()) for the ASCII bytes used in these
  // tests.
  auto norm = [](std::string t) {
    const size_t b = t.find_first_not_of(' ');
    t = b == std::string::npos ? "" : t.substr(b, t.find_last_not_of(' ') - b + 1);
    for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return t;
  };
  const int sections = SUB::Count(block);
  for (int s = 0; s < sections; ++s) {
    const std::string section = SUB::Item(block, s, "");
    // The first matching section is returned, or "*" when it is too short to hold a name.
    if (norm(SUB::Item(section, 0, "")) == norm(name)) return section.size() < 2 ? "*" : section;
  }
  // Mirrors the lone-section fallback: one section is taken whatever its name.
  if (sections == 1) {
    const std::string only = SUB::Item(block, 0, "");
    return only.size() < 2 ? "*" : only;
  }
  return "*";
}

// Blocks drawn from separators, blanks and name letters: empty sections,
// sections without a name end, sections whose first byte is no 0x01.
TEST(SLangIdTest, FindLangSectionAgreesWithTheRuleOnEveryShortBlock) {
  // Separators appear twice to make them twice as likely; blanks, letters and '=' exercise
  // trimming, case and names that run into a pair.
  const char alphabet[] = {'\x02', '\x02', '\x01', '\x01', ' ', 'e', 'E', 'n', '='};
  const char* const names[] = {"", "E", "e", " En ", "N", "ENGLISH"};
  uint32_t seed = 11;
  for (int n = 0; n < 20000; ++n) {
    std::string block;
    // Lengths cycle through 0..15, so each length is seen 1250 times, each block against all six
    // names.
    const size_t len = n % 16;
    for (size_t i = 0; i < len; ++i) {
      // Linear congruential step; the upper bits are taken, since the low bits of a
      // power-of-two-modulus generator repeat with short periods.
      seed = seed * 1103515245u + 12345u;
      block += alphabet[(seed >> 16) % sizeof alphabet];
    }
    for (const char* name : names)
      ASSERT_EQ(FindLangSection(block, name), RuleFindLangSection(block, name))
          << testing::PrintToString(block) << " / " << name;
  }
}

// Megabytes of sections: the wanted one last, or none, or all empty.
TEST(SLangIdTest, FindLangSectionInLargeBlocks) {
  const std::string english = Section("English", {"s0=Hello"});
  std::string many = "\x02";
  // 100000 named sections of about a dozen bytes each: over a megabyte, walked once per call.
  for (int i = 0; i < 100000; ++i) many += Section("L" + std::to_string(i), {"s0=x"}) + "\x02";
  // The wanted section sits last, so the whole block is walked before the match.
  EXPECT_EQ(FindLangSection(many + english + "\x02", "english"), english);
  EXPECT_EQ(FindLangSection(many, "English"), "*");
  // Case is ignored: "l99999" finds "L99999", the last section.
  EXPECT_EQ(FindLangSection(many, "l99999"), Section("L99999", {"s0=x"}));
  // 2^20 separators: first and last bytes agree, so the block is well formed but holds only empty
  // sections.
  const std::string separators(1 << 20, '\x02');
  EXPECT_EQ(FindLangSection(separators, "ENGLISH"), "*");
  // The empty name matches the first empty section, which is too short, so "*" comes back at once.
  EXPECT_EQ(FindLangSection(separators, ""), "*");  // the first empty section, too short
  // FRENCH is absent, so the English fallback search passes the megabyte of empty sections.
  EXPECT_EQ(ChooseLangSection(separators + english + "\x02", "FRENCH"), english);
}

TEST(SLangIdTest, LangSectionValue) {
  const std::string s = Section("English", {"s10=ten", "s1=one", "as2=wrong", "s6 = Go on?", "s7=", "s8=  spaced  ",
                                            "k  =v", "x=a =b", "dup=first", "dup=second", "MiXeD=case"});
  struct Case {
    std::string key;
    std::string want;
  };
  // "s1" skips "s10=ten" because '=' follows the key; "s2" skips "as2=" because 0x01 precedes it.
  // "s6 = Go on?" keeps the blank after '='. "s7=" gives "" rather than def. "x=a =b" gives "a=b",
  // since the blank before the second '=' is dropped too. The section name and the empty key find
  // no pair.
  const Case cases[] = {
      {"s1", "one"},           {"S1", "one"},         {"s10", "ten"},       {"s2", "<def>"},
      {"s6", " Go on?"},       {"s7", ""},            {"s8", "  spaced  "}, {"k", "v"},
      {"x", "a=b"},            {"dup", "first"},      {"mixed", "case"},    {"missing", "<def>"},
      {"English", "<def>"},    {"", "<def>"},
  };
  for (const auto& c : cases) EXPECT_EQ(LangSectionValue(s, c.key, "<def>"), c.want) << c.key;
  // Both "*" and "" are at most one byte long and give def.
  EXPECT_EQ(LangSectionValue("*", "s1", "d"), "d");
  EXPECT_EQ(LangSectionValue("", "s1", "d"), "d");
  // A last pair without its closing separator still reads to the end.
  EXPECT_EQ(LangSectionValue("\x01" "E\x01s1=tail", "s1", "d"), "tail");
}

TEST(SLangIdTest, DefaultTextOfEveryKey) {
  // Lists every built-in key; "btntext" shows the lookup ignores case, and s9 and s13 are absent,
  // so they give "".
  const std::pair<const char*, const char*> keys[] = {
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
       "<b>INTERNET DOWNLOAD</b><p><p>Tarsen will download the Setup File from the Internet...<p>Please make sure "
       "your Internet connection is properly set.<p><p>Continue with Setup?<p><P>Size: <SIZE> MB<P>"},
      {"s12", "No valid Internet Connection.<p>Can not Download File!"},
      {"BtnText", "|&OK|&Cancel|&Yes|&No|&Abort|&Retry|&Ignore|"},
      {"Attention", "Attention"},
      {"Confirm", "Confirm"},
      {"Error", "Error"},
      {"Charset", "0"},
      {"FontSize", "8"},
      {"FontName", "Tahoma"},
      {"btntext", "|&OK|&Cancel|&Yes|&No|&Abort|&Retry|&Ignore|"},
      {"s9", ""},
      {"s13", ""},
  };
  for (const auto& k : keys) EXPECT_EQ(LangDefaultText(k.first), k.second) << k.first;
}

// The process-wide choice: each test starts from a fresh one.
class SLangIdSelected : public ::testing::Test {
 protected:
  // Resets on both sides, so neither an earlier nor a later test in the process sees a cached
  // choice.
  void SetUp() override { ResetSelectedLangSectionForTests(); }
  void TearDown() override { ResetSelectedLangSectionForTests(); }
};

TEST_F(SLangIdSelected, EveryKeyFromASection) {
  const char* keys[] = {"s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s10", "s11", "s12",
                        "BtnText", "Error", "Attention", "Confirm", "FontName"};
  std::vector<std::string> pairs;
  for (const char* k : keys) pairs.push_back(std::string(k) + "=T:" + k);
  // "Klingon" is in no table row; the lone-section rule still selects it.
  const std::string block = Block({Section("Klingon", pairs)});  // one section: used whatever its name
  for (const char* k : keys) EXPECT_EQ(LangText(block, k), std::string("T:") + k) << k;
}

TEST_F(SLangIdSelected, EveryKeyDefaultsWithoutABlock) {
  const char* keys[] = {"s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s10", "s11", "s12",
                        "BtnText", "Error", "Attention", "Confirm", "Charset", "FontSize", "FontName"};
  // An empty block selects "*", so each key comes back as its built-in default.
  for (const char* k : keys) EXPECT_EQ(LangText("", k), LangDefaultText(k)) << k;
  EXPECT_EQ(LangCharset(""), 0);
  EXPECT_EQ(LangFontSize(""), 8);
  EXPECT_EQ(LangFontName(""), "Tahoma");
}

TEST_F(SLangIdSelected, ChoiceIsMadeOnceForTheProcess) {
  const std::string first = Block({Section("English", {"s0=First"})});
  const std::string second = Block({Section("English", {"s0=Second", "s1=Only here"})});
  // The first lookup fixes the section; the second block is ignored, so its "s0" and its "s1" are
  // never seen.
  EXPECT_EQ(LangLookup(first, "s0", "d"), "First");
  EXPECT_EQ(LangLookup(second, "s0", "d"), "First");  // the first block's section stays
  EXPECT_EQ(LangLookup(second, "s1", "d"), "d");
  EXPECT_EQ(SelectedLangSection(second), Section("English", {"s0=First"}));
}

TEST_F(SLangIdSelected, NoSectionStaysNoSection) {
  // "*" is a choice too: a later good block does not replace it.
  EXPECT_EQ(LangLookup(Block({Section("GERMAN", {"s0=a"}), Section("FRENCH", {"s0=b"})}), "s0", "d"), "d");
  EXPECT_EQ(SelectedLangSection(""), "*");
  EXPECT_EQ(LangLookup(Block({Section("English", {"s0=Hello"})}), "s0", "d"), "d");
}

TEST_F(SLangIdSelected, SeveralLanguagesPickTheSystemOne) {
  // The native build reports an English locale.
  const std::string block = Block({Section("FRENCH", {"s0=Bonjour"}), Section(" english ", {"s0=Hello"}),
                                   Section("GERMAN", {"s0=Hallo"})});
  ASSERT_EQ(SystemLanguageName(), "ENGLISH");
  EXPECT_EQ(LangLookup(block, "s0", "d"), "Hello");
}

TEST_F(SLangIdSelected, FontAndCharset) {
  struct Case {
    std::vector<std::string> pairs;
    int charset;
    int size;
    std::string face;
  };
  // "abc", "1.5", "x9" and an empty value fail to parse and give 0 or 8. "FontSize =  12 " loses
  // the blank before '=' and the rest is trimmed by the parser. The face keeps its leading blanks.
  // An empty FontName gives "", not "Tahoma". "99999999999" overflows to 0, while -2 is kept.
  const Case cases[] = {
      {{"Charset=177", "FontSize=10", "FontName=Arial"}, 177, 10, "Arial"},  // Hebrew
      {{"Charset=178", "FontName=Tahoma"}, 178, 8, "Tahoma"},                // Arabic
      {{"Charset=abc", "FontSize="}, 0, 8, "Tahoma"},
      {{"Charset = 204", "FontSize =  12 ", "FontName=  MS Sans Serif"}, 204, 12, "  MS Sans Serif"},
      {{"Charset=1.5", "FontSize=x9", "FontName="}, 0, 8, ""},
      {{"Charset=99999999999", "FontSize=-2"}, 0, -2, "Tahoma"},
  };
  for (const auto& c : cases) {
    // The choice is cached, so each case must reset it before its own block can be chosen.
    ResetSelectedLangSectionForTests();
    // One section, so "HEBREW" is chosen whatever the system language is.
    const std::string block = Block({Section("HEBREW", c.pairs)});
    EXPECT_EQ(LangCharset(block), c.charset) << c.pairs[0];
    EXPECT_EQ(LangFontSize(block), c.size) << c.pairs[0];
    EXPECT_EQ(LangFontName(block), c.face) << c.pairs[0];
  }
}

#ifdef HAVE_PACKAGE_WRITER
TEST(SLangIdTest, LanguageFileThroughTheBuilder) {
  std::string error;
  // The builder's text format: a "[Name]" line opens each section, followed by key=value lines.
  const std::string block = packwriter::LanguageBlockFromText(
      "[English]\ns0=Setup\nCharset=0\n"
      "[Hebrew]\ns0=HE\nCharset=177\nFontName=David\n"
      "[Arabic]\ns0=AR\nCharset=178\ns6 = Go on?\n",
      &error);
  ASSERT_EQ(error, "");
  struct Case {
    std::string system;
    std::string key;
    std::string want;
  };
  // POLISH has no section of its own and falls back to English, which has no FontName, so that
  // lookup gives <def>; ARABIC's "s6" keeps the blank after '='.
  const Case cases[] = {
      {"HEBREW", "Charset", "177"}, {"HEBREW", "FontName", "David"}, {"ARABIC", "Charset", "178"},
      {"ARABIC", "s6", " Go on?"},  {"POLISH", "s0", "Setup"},       {"POLISH", "FontName", "<def>"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LangSectionValue(ChooseLangSection(block, c.system), c.key, "<def>"), c.want) << c.system << " " << c.key;
}
#endif

}  // namespace
