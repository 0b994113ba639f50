/*
 * Reads and rebuilds self-delimited string lists, where the first character is the separator and
 * each item is closed by one. Readers either Split the list or walk it from index 1, so a trailing
 * fragment with no closing separator is never an item; Count also demands that the first and last
 * characters match. Writers Split into a vector, edit it and rebuild with Join. SetItem,
 * AppendItems, DeleteItem and Reverse keep the old separator unless new text holds it; Keys,
 * Values, JoinPairs and FromArray always pick one with JoinChosen. IndexOf, Contains and ValueOf
 * compare ASCII letters without case and trim blanks as noted at each.
 */
#include "ui/sub.h"

#include <cstddef>

namespace {

// Only the blank counts here: separators 0x01/0x02 (language block) and tab
// must survive trimming.
std::string TrimBlanks(const std::string& s) {
  // Two indices move inward; an all-blank string ends with b == e and gives an empty result.
  size_t b = 0, e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  return s.substr(b, e - b);
}

// Folds ASCII a-z only; other bytes, including those above 0x7F, pass unchanged.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

bool EqualNoCase(const std::string& a, const std::string& b) {
  // The size check runs first, so strings of different lengths are never copied.
  return a.size() == b.size() && Upper(a) == Upper(b);
}

// A list needs its separator plus one closing separator, so fewer than two characters can hold no
// item.
bool IsEmptyList(const std::string& list) { return list.size() < 2; }

// Cap on empty items SetItem may add past the end: 1,048,576.
const size_t kMaxPadItems = 1u << 20;

// Items closed by a separator, from the second character on (the same
// walk as Item: a trailing fragment without a separator is no item).
std::vector<std::string> Split(const std::string& list) {
  std::vector<std::string> items;
  if (IsEmptyList(list)) return items;
  const char sep = list[0];
  size_t start = 1;
  for (;;) {
    size_t next = list.find(sep, start);
    if (next == std::string::npos) break;
    items.push_back(list.substr(start, next - start));
    start = next + 1;
  }
  return items;
}

std::string Join(char sep, const std::vector<std::string>& items) {
  // Exact final size: one leading separator plus each item and its closing separator, e.g.
  // {"a","bc"} gives 1 + 2 + 3 = 6 for "|a|bc|".
  size_t n = 1;
  for (const auto& i : items) n += i.size() + 1;
  std::string out;
  out.reserve(n);
  out.push_back(sep);
  for (const auto& i : items) {
    out += i;
    out.push_back(sep);
  }
  return out;
}

// Tried in this order; 0xFF is the last resort.
const unsigned char kCandidates[] = {'|', '*', '~', '^', '!', '@', '#', '$', '&', 0xFF};

char PickSeparator(const std::vector<std::string>& items) {
  // Indexed by unsigned char, so bytes above 0x7F mark their own slot.
  bool used[256] = {};
  for (const auto& i : items)
    for (unsigned char c : i) used[c] = true;
  for (unsigned char c : kCandidates)
    if (!used[c]) return static_cast<char>(c);
  // Zero when every candidate occurs in the content; Join then uses a NUL separator.
  return '\0';
}

std::string JoinChosen(const std::vector<std::string>& items) {
  return Join(PickSeparator(items), items);
}

bool AnyContains(const std::vector<std::string>& items, char c) {
  for (const auto& i : items)
    if (i.find(c) != std::string::npos) return true;
  return false;
}

// Accepts surrounding blanks, one optional sign and at least one decimal digit; a lone sign, a dot
// or any other character fails.
bool ParseInt64(const std::string& text, int64_t* out) {
  std::string t = TrimBlanks(text);
  size_t i = 0;
  bool neg = false;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) {
    neg = t[i] == '-';
    ++i;
  }
  if (i >= t.size()) return false;
  // Accumulate as a negative number so INT64_MIN fits.
  int64_t v = 0;
  const int64_t min = INT64_MIN;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    int d = t[i] - '0';
    // Rejects before v * 10 - d would pass INT64_MIN; for "-9223372036854775808" the last step has
    // v = -922337203685477580, equal to (min + 8) / 10, so it is allowed and lands on INT64_MIN.
    if (v < (min + d) / 10) return false;
    v = v * 10 - d;
  }
  if (!neg) {
    // "9223372036854775808" without a minus sign also reaches INT64_MIN, which has no positive
    // counterpart, so it fails.
    if (v == min) return false;
    v = -v;
  }
  *out = v;
  return true;
}


}  // namespace

// Every separator after the first character closes one item, so "|a||c|" counts 3; an unclosed
// list counts 0.
int SUB::Count(const std::string& list) {
  if (list.size() < 2 || list.front() != list.back()) return 0;
  int n = 0;
  const char sep = list[0];
  for (size_t i = 1; i < list.size(); ++i)
    if (list[i] == sep) ++n;
  return n;
}

std::string SUB::Item(const std::string& list, int index, const std::string& def) {
  // -1 goes through Count, so an unclosed list (Count 0) gives -1 and the default; -2 and lower
  // are not mapped.
  if (index == -1) index = Count(list) - 1;
  if (index < 0 || IsEmptyList(list)) return def;
  const char sep = list[0];
  size_t start = 1;
  for (int i = 0; i < index; ++i) {
    size_t next = list.find(sep, start);
    if (next == std::string::npos) return def;
    start = next + 1;
  }
  size_t end = list.find(sep, start);
  // A missing closing separator and an empty item both give def.
  if (end == std::string::npos || end == start) return def;
  return list.substr(start, end - start);
}

int64_t SUB::ItemInt64(const std::string& list, int index, int64_t def) {
  int64_t v;
  // Empty, non-numeric and out-of-range items all fall back to def.
  return ParseInt64(Item(list, index, ""), &v) ? v : def;
}

int SUB::IndexOf(const std::string& list, const std::string& item, int not_found) {
  // The separator comes from the trimmed copy, so leading blanks never become the separator.
  const std::string l = Upper(TrimBlanks(list));
  if (IsEmptyList(l)) return not_found;
  const char sep = l[0];
  const std::string it = Upper(item);
  // Wrapping the item in separators matches whole items only: in "|AB|B|" the pattern "|B|" is
  // found at 3, not inside AB.
  size_t pos = l.find(sep + it + sep);
  if (pos == std::string::npos) pos = l.find(sep + TrimBlanks(it) + sep);
  if (pos == std::string::npos) return not_found;
  int n = 0;
  // pos is the separator opening the match, so separators in 1..pos equal the item index:
  // "|A|B|C|" finds "|C|" at 4, with separators at 2 and 4, giving 2.
  for (size_t i = 1; i <= pos; ++i)
    if (l[i] == sep) ++n;
  return n;
}

bool SUB::Contains(const std::string& list, const std::string& item) {
  const std::string want = TrimBlanks(item);
  // Split ignores an unclosed tail; both sides are trimmed before the case-free compare.
  for (const auto& i : Split(list))
    if (EqualNoCase(TrimBlanks(i), want)) return true;
  return false;
}

std::string SUB::ValueOf(const std::string& list, const std::string& key, const std::string& def) {
  // Shorter than three characters or unclosed gives def.
  if (list.size() < 3 || list.front() != list.back()) return def;
  const char sep = list[0];
  // Blanks before '=' go, so "A = 1" matches key "a"; the value keeps its leading blank and comes
  // back as " 1".
  const std::string l = SUB::DropBlanksBeforeEquals(list);
  // The leading separator anchors the key to an item start, so "s1" never matches inside "as1=".
  std::string pattern = sep + key;
  if (key.empty() || key.back() != '=') pattern += '=';
  // First match wins; positions in the upper-cased copy equal those in l because Upper keeps the
  // length.
  size_t pos = Upper(l).find(Upper(pattern));
  if (pos == std::string::npos) return def;
  size_t start = pos + pattern.size();
  size_t end = l.find(sep, start);
  if (end == std::string::npos) end = l.size();
  return l.substr(start, end - start);
}

std::string SUB::Keys(const std::string& list) {
  std::vector<std::string> out;
  for (const auto& i : Split(list)) {
    // Splits at the first '=', so "c=x=y" gives key "c" and value "x=y"; an item without '=' gives
    // an empty key.
    size_t eq = i.find('=');
    out.push_back(eq == std::string::npos ? std::string() : i.substr(0, eq));
  }
  return JoinChosen(out);
}

std::string SUB::Values(const std::string& list) {
  std::vector<std::string> out;
  for (const auto& i : Split(list)) {
    size_t eq = i.find('=');
    out.push_back(eq == std::string::npos ? std::string() : i.substr(eq + 1));
  }
  return JoinChosen(out);
}

std::string SUB::JoinPairs(const std::string& keys, const std::string& values) {
  // Empty trailing items are dropped first so they do not lengthen the result.
  const std::vector<std::string> k = Split(TrimEmptyTail(keys));
  const std::vector<std::string> v = Split(TrimEmptyTail(values));
  // Pairs run to the longer list and a missing side is empty: one key and two values give "k1=v1"
  // and "=v2".
  const size_t n = k.size() > v.size() ? k.size() : v.size();
  std::vector<std::string> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i)
    out.push_back((i < k.size() ? k[i] : std::string()) + "=" + (i < v.size() ? v[i] : std::string()));
  return JoinChosen(out);
}

std::string SUB::SetItem(const std::string& list, int index, const std::string& value) {
  if (index < 0) return list;
  const std::string base = IsEmptyList(list) ? std::string("|") : list;
  std::vector<std::string> items = Split(base);
  // An absurd index (a corrupt count read from a file) must not make us
  // allocate millions of empty items.
  if (static_cast<size_t>(index) >= items.size() + kMaxPadItems) return list;
  if (static_cast<size_t>(index) >= items.size()) items.resize(static_cast<size_t>(index) + 1);
  items[static_cast<size_t>(index)] = value;
  const char sep = base[0];
  // Old items were split on sep and cannot hold it, so only the new value can force a new
  // separator.
  if (value.find(sep) != std::string::npos) return JoinChosen(items);
  return Join(sep, items);
}

std::string SUB::DeleteItem(const std::string& list, int index) {
  // Count is 0 for an unclosed list, so such a list is never changed.
  if (index < 0 || index >= Count(list)) return list;
  std::vector<std::string> items = Split(list);
  items.erase(items.begin() + index);
  // Deleting the only item leaves just the separator: "*a*" becomes "*".
  return Join(list[0], items);
}

std::string SUB::TrimEmptyTail(const std::string& list) {
  if (list.size() < 2) return std::string();
  const char sep = list[0];
  size_t n = list.size();
  while (n >= 2 && list[n - 1] == sep && list[n - 2] == sep) --n;
  // Nothing but the separator left: the result is an empty string, not a lone separator.
  if (n <= 1) return std::string();
  return list.substr(0, n);
}

std::string SUB::FromArray(const std::vector<std::string>& texts) { return JoinChosen(texts); }

std::string SUB::AppendItems(const std::string& list, const std::vector<std::string>& texts) {
  // An empty list has no separator to keep, so one is chosen.
  if (IsEmptyList(list)) return FromArray(texts);
  const char sep = list[0];
  std::vector<std::string> items = Split(list);
  items.insert(items.end(), texts.begin(), texts.end());
  if (AnyContains(texts, sep)) return JoinChosen(items);
  return Join(sep, items);
}

std::string SUB::Reverse(const std::string& list) {
  if (IsEmptyList(list)) return list;
  std::vector<std::string> items = Split(list);
  std::vector<std::string> rev(items.rbegin(), items.rend());
  return Join(list[0], rev);
}

std::string SUB::ChooseSeparator(const std::string& zero_separated) {
  // The whole text, NULs included, is a single content item; NUL is not a candidate, so only real
  // content blocks a choice.
  std::vector<std::string> content{zero_separated};
  const char sep = PickSeparator(content);
  std::string out = zero_separated;
  for (char& c : out)
    if (c == '\0') c = sep;
  return out;
}

std::string SUB::DropBlanksBeforeEquals(const std::string& s) {
  // Without any blank there is nothing to drop.
  if (s.find(' ') == std::string::npos) return s;
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == ' ') {
      size_t j = i;
      while (j < s.size() && s[j] == ' ') ++j;
      // A blank run right before '=' is skipped whole; any other run is copied, so "a b" keeps its
      // blank.
      if (j < s.size() && s[j] == '=') {
        i = j;
        continue;
      }
      out.append(s, i, j - i);
      i = j;
      continue;
    }
    out.push_back(s[i++]);
  }
  return out;
}
