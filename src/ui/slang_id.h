// Language strings (SLangId): the package's language block, the table of
// Windows primary language IDs, and the once-per-process choice of section.
//
// Language block: a self-delimited list with separator 0x02; each item is a
// section, itself a list with separator 0x01: item 0 is the language name,
// every further item "key=value".
#pragma once
#include <cstdint>
#include <string>

// '|'-list of rows "NAME<blanks> = ID", in lookup order (the order decides
// which row a digit string hits first).
extern const char* const LanguageIdTable;

// Built-in English default of a language key ("s0".."s12", "BtnText",
// "Error", "Attention", "Confirm", "Charset", "FontSize", "FontName");
// empty for any other key. Keys are compared ignoring case. "BtnText"
// defaults to DefaultButtonTexts (ui/kmsgbox.h).
std::string LangDefaultText(const std::string& key);

// Name from LanguageIdTable for a language ID ("ENGLISH" for 9), or empty.
std::string LanguageNameOfId(int id);

// Primary language ID of a locale identifier: its low 10 bits, or 9
// (English) when its low 16 bits are zero.
int PrimaryLanguageIdOfLocale(uint32_t locale_id);

// The thread locale (GetThreadLocale on Windows; 0x0409 in the native build).
uint32_t ThreadLocaleId();

// LanguageNameOfId of the user's primary language, determined once.
std::string SystemLanguageName();

// The section of the block whose name equals name (trimmed, case ignored);
// the only section when the block holds exactly one; otherwise "*".
std::string FindLangSection(const std::string& language_block, const std::string& name);

// The choice made on the first lookup: the section of the system language,
// else the "English" one, else "*". Pure; no process state.
std::string ChooseLangSection(const std::string& language_block, const std::string& system_language_name);

// The process-wide selected section: chosen from language_block on the first
// call (ChooseLangSection with SystemLanguageName), then kept for the rest of
// the process whatever block later calls pass.
std::string SelectedLangSection(const std::string& language_block);

// Forgets the process-wide choice. For tests only.
void ResetSelectedLangSectionForTests();

// Value of key in one section ("*" or shorter than 2 bytes: def). Blanks
// directly before "=" are dropped first; an empty value gives "", not def.
std::string LangSectionValue(const std::string& section, const std::string& key, const std::string& def);

// LangSectionValue in SelectedLangSection(language_block). This is what
// TGFileInfo::LangString delegates to.
std::string LangLookup(const std::string& language_block, const std::string& key, const std::string& def);

// LangLookup with the key's built-in English default.
std::string LangText(const std::string& language_block, const std::string& key);

// "Charset" as a decimal integer (0 when missing or no integer);
// 177 and 178 are the Hebrew and Arabic character sets.
int LangCharset(const std::string& language_block);
// "FontSize" as a decimal integer (8 when missing or no integer).
int LangFontSize(const std::string& language_block);
// "FontName" ("Tahoma" when missing).
std::string LangFontName(const std::string& language_block);
