#include "package/crc32_small.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace {

// The stub's small CRC-32 stands in for zlib's: it must give zlib's values,
// across calls too (inflate feeds it piece by piece).
TEST(Crc32Small, GivesZlibsValues) {
  std::string bytes;
  for (int i = 0; i < 3000; ++i) bytes.push_back(char(i * 131 + (i >> 3)));
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (size_t len : {size_t(0), size_t(1), size_t(9), size_t(255), size_t(3000)}) {
    EXPECT_EQ(crcsmall::Crc32(0, p, len), uint32_t(crc32(0, p, uInt(len)))) << len;
    const uint32_t first = crcsmall::Crc32(0, p, len / 2);
    EXPECT_EQ(crcsmall::Crc32(first, p + len / 2, len - len / 2), uint32_t(crc32(0, p, uInt(len)))) << len;
  }
  EXPECT_EQ(crcsmall::Crc32(0, reinterpret_cast<const unsigned char*>("123456789"), 9), 0xCBF43926u);
  EXPECT_EQ(crcsmall::Crc32(12345, nullptr, 0), 0u);  // zlib's initial value
}

}  // namespace
