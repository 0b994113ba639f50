// Command-line switches as pure functions of the command line and the
// running executable's full path (switches_win.h feeds them the live ones).
//
// A switch is "/" preceded by a blank; a value switch runs "/name=value" up
// to the next blank-slash pair; names ignore case. Names may be passed with
// or without the leading "/" and, for value switches, the trailing "=":
// "/SpanCdLvl=", "/SpanCdLvl" and "SpanCdLvl" read the same switch.
#pragma once
#include <cstdint>
#include <string>

// The command line without the program's own name, trimmed.
std::string ArgumentText(const std::string& command_line, const std::string& exe_path);

// Value of the first occurrence of a value switch (quotes removed, trimmed),
// or def when the switch is absent.
std::string SwitchText(const std::string& command_line, const std::string& exe_path, const std::string& name,
                       const std::string& def);

// The value as a decimal 64-bit integer ("$" prefix: hexadecimal); def when
// the switch is absent or its value is no number.
int64_t SwitchNumber(const std::string& command_line, const std::string& exe_path, const std::string& name,
                     int64_t def);

// A flag switch: the arguments plus one blank contain name plus one blank,
// so "/hidex" does not count as "/hide".
bool SwitchPresent(const std::string& command_line, const std::string& exe_path, const std::string& name);

// Removes the first occurrence of switch_name ("/SpanCdLvl=") with its
// value and the blanks after it, up to the next "/": "a.exe /SpanCdLvl=2 /x"
// becomes "a.exe /x". The switch is found as the readers above find it: in
// any letter case and, for a value switch, with blanks before "=".
std::string RemoveSwitch(const std::string& command_line, const std::string& switch_name);
// RemoveSwitch until no occurrence is left.
std::string RemoveSwitchEverywhere(const std::string& command_line, const std::string& switch_name);

// The program part of a command line: in double quotes when it holds a blank
// or a tab (and is not quoted yet), otherwise unchanged byte for byte.
std::string QuoteProgramPath(const std::string& path);

// Value text as a 64-bit integer: optional sign and decimal digits, or "$"
// and up to 16 hexadecimal digits; blanks around are tolerated.
bool ParseSwitchNumber(const std::string& text, int64_t* out);
