// Self-delimited string lists: the first character is the separator, and
// every item is followed by one separator: "|a|b|" holds "a" and "b".
// All operations are pure class operations (no instances).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class SUB {
 public:
  static int Count(const std::string& list);
  // index -1 = last item; def when the item is empty or missing.
  static std::string Item(const std::string& list, int index, const std::string& def = "");
  static int64_t ItemInt64(const std::string& list, int index, int64_t def);
  static int IndexOf(const std::string& list, const std::string& item, int not_found = -1);
  static bool Contains(const std::string& list, const std::string& item);
  static std::string ValueOf(const std::string& list, const std::string& key, const std::string& def = "");
  static std::string Keys(const std::string& list);
  static std::string Values(const std::string& list);
  static std::string JoinPairs(const std::string& keys, const std::string& values);
  // Pads with empty items up to index; a negative index, or one more than
  // 2^20 items past the end, leaves the list unchanged.
  static std::string SetItem(const std::string& list, int index, const std::string& value);
  static std::string DeleteItem(const std::string& list, int index);
  static std::string TrimEmptyTail(const std::string& list);
  static std::string FromArray(const std::vector<std::string>& texts);
  static std::string AppendItems(const std::string& list, const std::vector<std::string>& texts);
  static std::string Reverse(const std::string& list);
  // Replaces separator 0 of a list assembled with it by the first candidate
  // absent from the content ('|', '*', '~', '^', '!', '@', '#', '$', '&', 0xFF).
  // Every blank standing directly before an "=" removed, however many
  // ("k  =v" -> "k=v"); key=value lookups ignore such blanks.
  static std::string DropBlanksBeforeEquals(const std::string& text);
  static std::string ChooseSeparator(const std::string& zero_separated);
};
