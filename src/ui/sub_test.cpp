/*
 * Pins down SUB's list behaviour with table-driven gtest cases, one table per operation, where
 * each row gives an input and its expected result and most failures print the input. The rows
 * stress the edges the implementation relies on: unclosed tails, empty items, index -1, case and
 * blank folding, a new separator when content collides with the old one, the int64 limits and
 * SetItem's padding cap. The last test sends a vector whose items use every candidate separator
 * but 0xFF through FromArray, Count and Item.
 */
#include "ui/sub.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

struct CountCase {
  std::string list;
  int count;
};

TEST(SubTest, Count) {
  // "|a|b" counts 0 because first and last differ; in "*a|b*" only '*' separates, giving 1; in
  // "a|b|a" the separator is 'a' and only the last character closes an item.
  const CountCase cases[] = {
      {"", 0},          {"|", 0},           {std::string(1, '\0'), 0},
      {"||", 1},        {"|a|b|", 2},       {"|a|b", 0},
      {"|a||c|", 3},    {"*a|b*", 1},       {"\x01" "x" "\x01" "y" "\x01", 2},
      {"a|b|a", 1},  // any first character is the separator
  };
  for (const auto& c : cases) EXPECT_EQ(SUB::Count(c.list), c.count) << c.list;
}

struct ItemCase {
  std::string list;
  int index;
  std::string def;
  std::string want;
};

TEST(SubTest, Item) {
  // Only -1 is special, so -2 gives the default; "|a|b" still yields item 0 because Item checks
  // only the closing separator of the item it reads.
  const ItemCase cases[] = {
      {"|a|b|", 0, "x", "a"},
      {"|a|b|", 1, "x", "b"},
      {"|a|b|", -1, "x", "b"},
      {"|a|b|", 2, "x", "x"},
      {"|a|b|", -2, "x", "x"},
      {"|a||c|", 1, "x", "x"},     // empty item gives the default
      {"|a||c|", 2, "x", "c"},
      {"", 0, "d", "d"},
      {"|", 0, "d", "d"},
      {"|a|b", 0, "x", "a"},       // the last character is not examined
      {"|a|b", 1, "x", "x"},       // an unclosed tail is no item
      {"|a|b", -1, "x", "x"},      // not a list: no last item
      {"*x|y*z*", 0, "", "x|y"},
      {"| a |", 0, "", " a "},     // blanks are kept
  };
  for (const auto& c : cases)
    EXPECT_EQ(SUB::Item(c.list, c.index, c.def), c.want) << c.list << " @" << c.index;
}

TEST(SubTest, ItemInt64) {
  struct Case {
    std::string list;
    int index;
    int64_t def;
    int64_t want;
  };
  // 9223372036854775808 overflows into INT64_MIN and cannot be negated, so the default comes back;
  // a lone "-" and an empty item fail to parse too.
  const Case cases[] = {
      {"|12|x|-7|", 0, 5, 12},
      {"|12|x|-7|", 1, 5, 5},
      {"|12|x|-7|", 2, 5, -7},
      {"|12|x|-7|", -1, 5, -7},
      {"|12|x|-7|", 3, 5, 5},
      {"|9223372036854775807|", 0, 1, INT64_MAX},
      {"|-9223372036854775808|", 0, 1, INT64_MIN},
      {"|9223372036854775808|", 0, 1, 1},  // overflow is no number
      {"|1.5|", 0, 1, 1},
      {"|-|", 0, 3, 3},
      {"|$10|", 0, 3, 3},  // decimal only
      {"||", 0, 4, 4},
  };
  for (const auto& c : cases) EXPECT_EQ(SUB::ItemInt64(c.list, c.index, c.def), c.want) << c.list;
}

TEST(SubTest, IndexOf) {
  struct Case {
    std::string list;
    std::string item;
    int want;
  };
  // " b " misses as "| B |", then matches trimmed as "|B|"; "" on "|a|b|c|" looks for "||", which
  // is absent, while "|a||c|" finds it at 2, giving index 1.
  const Case cases[] = {
      {"|a|b|c|", "a", 0},
      {"|a|b|c|", "C", 2},
      {"|A|b|", "a", 0},
      {"|a|b|c|", " b ", 1},   // item trimmed on the second try
      {"  |a|b|  ", "b", 1},   // blanks around the list ignored
      {"|a|b|c|", "d", -1},
      {"|a|b|c|", "", -1},
      {"|a||c|", "", 1},
      {"|ab|b|", "b", 1},      // whole items only
      {"|x|x|", "x", 0},       // first one
      {"", "a", -1},
      {"|", "", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(SUB::IndexOf(c.list, c.item), c.want) << c.list << " / " << c.item;
  // The third argument replaces -1 as the not-found result.
  EXPECT_EQ(SUB::IndexOf("|a|", "z", 99), 99);
}

TEST(SubTest, Contains) {
  struct Case {
    std::string list;
    std::string item;
    bool want;
  };
  // "a|b" is never one item once split; "||" holds one empty item that matches the trimmed empty
  // string, while "" holds none.
  const Case cases[] = {
      {"|Notepad.exe|calc.exe|", "NOTEPAD.EXE", true},
      {"| calc.exe |", "calc.exe", true},
      {"|calc.exe|", "  calc.exe", true},
      {"|calc.exe|", "calc", false},
      {"|a|b|", "a|b", false},
      {"", "", false},
      {"||", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(SUB::Contains(c.list, c.item), c.want) << c.list << " / " << c.item;
}

TEST(SubTest, ValueOf) {
  struct Case {
    std::string list;
    std::string key;
    std::string def;
    std::string want;
  };
  // In "|k=a =b|" the blank before the second '=' is also removed, giving "a=b"; "|k=v" fails
  // because its last character is not the separator.
  const Case cases[] = {
      {"|A = 1|b=2|", "a", "d", " 1"},
      {"|A = 1|b=2|", "b", "d", "2"},
      {"|A = 1|b=2|", "bb", "d", "d"},
      {"|A = 1|b=2|", "b=", "d", "2"},      // no second "=" added
      {"|k  =v|", "k", "d", "v"},           // every blank before "=" goes
      {"|k=a =b|", "k", "d", "a=b"},        // also inside values
      {"|k=|", "k", "d", ""},               // empty value is no default
      {"|s10=x|s1=y|", "s1", "d", "y"},     // separator before key: s1 never matches s10
      {"|as1=x|", "s1", "d", "d"},
      {"|k=1|k=2|", "k", "d", "1"},         // first one
      {"|k=v", "k", "d", "d"},              // not a list
      {"||", "k", "d", "d"},                // too short
      {"|k=v|", "K", "d", "v"},
      {"|k=a b|", "k", "d", "a b"},
  };
  for (const auto& c : cases) EXPECT_EQ(SUB::ValueOf(c.list, c.key, c.def), c.want) << c.list << " / " << c.key;
}

TEST(SubTest, KeysAndValues) {
  struct Case {
    std::string list;
    std::string keys;
    std::string values;
  };
  // Each result picks its own separator: the key "a|b" holds '|', so the keys list uses '*', while
  // the value "1" lets the values list use '|'.
  const Case cases[] = {
      {"|a=1|b=2|", "|a|b|", "|1|2|"},
      {"|a=1|plain|c=x=y|", "|a||c|", "|1||x=y|"},
      {"*a|b=1*", "*a|b*", "|1|"},  // separator chosen for each result
      {"|=v|", "||", "|v|"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SUB::Keys(c.list), c.keys) << c.list;
    EXPECT_EQ(SUB::Values(c.list), c.values) << c.list;
  }
}

TEST(SubTest, JoinPairs) {
  struct Case {
    std::string keys;
    std::string values;
    std::string want;
  };
  // The single value "p|q" yields the pair "a=p|q", which holds '|', so the result takes '*'.
  const Case cases[] = {
      {"|k1|k2|", "|v1|", "|k1=v1|k2=|"},
      {"|k1|", "|v1|v2|", "|k1=v1|=v2|"},
      {"|k1|k2|||", "|v1|v2|||", "|k1=v1|k2=v2|"},  // empty tails dropped
      {"|a|", "|x|y|z|", "|a=x|=y|=z|"},
      {"|a|", "*p|q*", "*a=p|q*"},
  };
  for (const auto& c : cases) EXPECT_EQ(SUB::JoinPairs(c.keys, c.values), c.want) << c.keys << " + " << c.values;
}

TEST(SubTest, SetItem) {
  struct Case {
    std::string list;
    int index;
    std::string value;
    std::string want;
  };
  // "*" is shorter than two characters and is treated as empty, so it becomes "|x|"; for "c|d"
  // both old items and the new value are checked, and '*' is the first candidate free.
  const Case cases[] = {
      {"|a|b|", 3, "d", "|a|b||d|"},
      {"|a|b|", 0, "z", "|z|b|"},
      {"|a|b|", 1, "", "|a||"},
      {"", 0, "x", "|x|"},            // empty list counts as '|'
      {"", 2, "x", "|||x|"},
      {"*", 0, "x", "|x|"},
      {"#a#b#", 1, "c", "#a#c#"},     // separator stays
      {"|a|b|", 1, "c|d", "*a*c|d*"}, // value holds it: new one chosen
      {"|a|b|", -1, "c", "|a|b|"},
      {"|a|b|", 2000000000, "c", "|a|b|"},  // would pad two billion items: refused
  };
  for (const auto& c : cases) EXPECT_EQ(SUB::SetItem(c.list, c.index, c.value), c.want) << c.list << " @" << c.index;
  // Index 1000 is within the cap: 1000 empty items are padded before "x".
  const std::string padded = SUB::SetItem("", 1000, "x");
  EXPECT_EQ(SUB::Count(padded), 1001);
  EXPECT_EQ(SUB::Item(padded, -1), "x");
}

TEST(SubTest, DeleteItem) {
  struct Case {
    std::string list;
    int index;
    std::string want;
  };
  // "|a|b" has Count 0, so every index is out of range.
  const Case cases[] = {
      {"|a|b|c|", 1, "|a|c|"},
      {"|a|b|c|", 0, "|b|c|"},
      {"|a|b|c|", 2, "|a|b|"},
      {"|a|b|c|", 3, "|a|b|c|"},
      {"|a|b|c|", -1, "|a|b|c|"},
      {"*a*", 0, "*"},  // no items left
      {"|a|b", 0, "|a|b"},  // Count is 0: unchanged
      {"", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SUB::DeleteItem(c.list, c.index), c.want) << c.list << " @" << c.index;
}

TEST(SubTest, TrimEmptyTail) {
  struct Case {
    std::string list;
    std::string want;
  };
  // An empty item inside the list stays; "||" and "||||" hold only empty items and become the
  // empty string.
  const Case cases[] = {
      {"|a|b|||", "|a|b|"}, {"|a||b|", "|a||b|"}, {"|a|", "|a|"}, {"||", ""},
      {"||||", ""},         {"|", ""},            {"", ""},         {"|a|b", "|a|b"},
  };
  for (const auto& c : cases) EXPECT_EQ(SUB::TrimEmptyTail(c.list), c.want) << c.list;
}

TEST(SubTest, FromArrayChoosesFirstFreeSeparator) {
  struct Case {
    std::vector<std::string> texts;
    std::string want;
  };
  // The first string uses every candidate but 0xFF, which is chosen; the second takes 0xFF too, so
  // the separator is NUL and the expected string needs the length-12 constructor to keep its NULs.
  const Case cases[] = {
      {{"a", "b"}, "|a|b|"},
      {{"x|y", "z"}, "*x|y*z*"},
      {{"|*~^!@#$&"}, std::string("\xFF|*~^!@#$&\xFF")},
      {{"|*~^!@#$&\xFF"}, std::string("\0|*~^!@#$&\xFF\0", 12)},  // all taken: stays 0
      {{"", ""}, "|||"},
      {{}, "|"},
  };
  for (const auto& c : cases) EXPECT_EQ(SUB::FromArray(c.texts), c.want);
}

TEST(SubTest, AppendItems) {
  struct Case {
    std::string list;
    std::vector<std::string> texts;
    std::string want;
  };
  // "#a#" keeps '#' because "b|" lacks it; in "|a*|" plus "b|" both '|' and '*' are taken, so '~'
  // is used for the whole list.
  const Case cases[] = {
      {"|a|", {"b", "c"}, "|a|b|c|"},
      {"#a#", {"b|"}, "#a#b|#"},          // separator stays
      {"|a*|", {"b|"}, "~a*~b|~"},        // new one for the whole list
      {"", {"x|y", "z"}, "*x|y*z*"},      // empty list: FromArray
      {"|a|", {}, "|a|"},
  };
  for (const auto& c : cases) EXPECT_EQ(SUB::AppendItems(c.list, c.texts), c.want) << c.list;
}

TEST(SubTest, Reverse) {
  struct Case {
    std::string list;
    std::string want;
  };
  // The empty middle item in "*a**c*" keeps its place.
  const Case cases[] = {
      {"|a|b|c|", "|c|b|a|"}, {"*a**c*", "*c**a*"}, {"|a|", "|a|"}, {"", ""}, {"|", "|"},
  };
  for (const auto& c : cases) EXPECT_EQ(SUB::Reverse(c.list), c.want) << c.list;
}

TEST(SubTest, ChooseSeparator) {
  EXPECT_EQ(SUB::ChooseSeparator(std::string("\0a\0b\0", 5)), "|a|b|");
  EXPECT_EQ(SUB::ChooseSeparator(std::string("\0a|\0", 4)), "*a|*");
  // '|', '*', '~', '^' and '!' occur in the text, so '@' is the first free candidate.
  EXPECT_EQ(SUB::ChooseSeparator(std::string("\0|*~^!\0", 7)), "@|*~^!@");
}

TEST(SubTest, RoundTripWithAnySeparator) {
  // Lists built here must read back item by item, whatever separator was chosen.
  const std::vector<std::string> texts = {"a|b", "c*d", "~", "", "^!@#$&", "e"};
  // The items use all nine printable candidates, so the separator must be 0xFF.
  const std::string list = SUB::FromArray(texts);
  ASSERT_EQ(SUB::Count(list), static_cast<int>(texts.size()));
  // The empty item reads back as the default, since Item returns def for any empty item.
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(SUB::Item(list, static_cast<int>(i), "<none>"), texts[i].empty() ? "<none>" : texts[i]);
}

}  // namespace
