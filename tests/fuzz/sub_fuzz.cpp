// The self-delimited string lists (SUB): every operation on a hostile list,
// with the item index and texts taken from the input too.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "ui/sub.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Bytes in(data, size);
  const int index = int(int32_t(in.U32()));
  const int small = int(in.Byte()) - 2;  // -2..253: the near and the missing items
  const auto parts = fuzz::Split(in.here(), in.left(), '\n', 3);
  const std::string& list = parts[2];
  const std::string& item = parts[0];
  const std::string& other = parts[1];

  const int count = SUB::Count(list);
  FUZZ_CHECK(count >= 0 && size_t(count) <= list.size(), "more items than bytes");
  for (int i : {index, small, -1, 0, count - 1, count}) {
    const std::string got = SUB::Item(list, i, "def");
    FUZZ_CHECK(got == "def" || got.size() < list.size(), "an item larger than its list");
    SUB::ItemInt64(list, i, 7);
    SUB::DeleteItem(list, i);
  }
  // IndexOf searches the text (blanks inside items count, an item may span
  // separators) while Contains compares trimmed items: no relation to check.
  const int at = SUB::IndexOf(list, item);
  FUZZ_CHECK(at == -1 || (at >= 0 && size_t(at) < list.size()), "an index outside the list");
  SUB::Contains(list, item);
  SUB::ValueOf(list, item, "def");
  const std::string keys = SUB::Keys(list);
  const std::string values = SUB::Values(list);
  SUB::JoinPairs(keys, values);
  SUB::JoinPairs(item, other);

  // SetItem pads up to the index, bounded by its own limit; padding a
  // million items costs milliseconds, so far indexes are folded nearer
  // (the unit tests take an absurd index).
  const int near = index > count + 4096 ? count + int(uint32_t(index) % 4096u) : index;
  for (int i : {near, small}) {
    const std::string set = SUB::SetItem(list, i, other);
    FUZZ_CHECK(set == list || set.size() <= list.size() + other.size() + (1u << 20) + 3,
               "SetItem grew past its padding limit");
  }
  SUB::TrimEmptyTail(list);
  const std::vector<std::string> texts = {item, other, ""};
  SUB::FromArray(texts);
  SUB::AppendItems(list, texts);
  const std::string reversed = SUB::Reverse(list);
  FUZZ_CHECK(SUB::Reverse(SUB::Reverse(reversed)) == reversed, "Reverse twice is not the list");
  FUZZ_CHECK(reversed.size() <= list.size(), "Reverse added bytes");
  SUB::DropBlanksBeforeEquals(list);

  // A list joined with separator 0 gets a separator absent from its items.
  std::string zero(1, '\0');
  zero += item;
  zero += '\0';
  zero += other;
  zero += '\0';
  const std::string chosen = SUB::ChooseSeparator(zero);
  FUZZ_CHECK(chosen.size() == zero.size(), "ChooseSeparator changed the length");
  return 0;
}
