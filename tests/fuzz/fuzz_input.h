// Shared pieces of the fuzz targets: splitting one input into the several
// texts a parser takes, and a check that stops the run with a message (a
// libFuzzer crash, or a failed replay in the test run).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#define FUZZ_CHECK(cond, what)                                                         \
  do {                                                                                 \
    if (!(cond)) {                                                                     \
      std::fprintf(stderr, "%s:%d: invariant broken: %s (%s)\n", __FILE__, __LINE__, \
                   what, #cond);                                                       \
      std::abort();                                                                    \
    }                                                                                  \
  } while (0)

namespace fuzz {

// The input cut at every `sep` into at most max_parts texts; the last part
// keeps the rest (separators included), missing parts are empty.
inline std::vector<std::string> Split(const uint8_t* data, size_t size, char sep, size_t max_parts) {
  std::vector<std::string> parts;
  const char* p = reinterpret_cast<const char*>(data);
  size_t start = 0;
  while (parts.size() + 1 < max_parts) {
    size_t i = start;
    while (i < size && p[i] != sep) ++i;
    if (i >= size) break;
    parts.emplace_back(p + start, i - start);
    start = i + 1;
  }
  parts.emplace_back(p + start, start <= size ? size - start : 0);
  while (parts.size() < max_parts) parts.emplace_back();
  return parts;
}

// Reads small numbers off the front of an input, then hands out the rest.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint32_t U32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(Byte()) << (8 * i);
    return v;
  }
  std::string Rest() {
    std::string s(reinterpret_cast<const char*>(data_) + pos_, size_ - pos_);
    pos_ = size_;
    return s;
  }
  const uint8_t* here() const { return data_ + pos_; }
  size_t left() const { return size_ - pos_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace fuzz
