// CRC-32 (the zlib / gzip polynomial) bit by bit: no 8 KB of tables. The
// stub's packages are zlib streams (Adler-32); zlib's inflate names crc32
// only for gzip streams, and the stub gives it this one (main_zlib_win.cpp)
// instead of the table-driven library copy.
#pragma once
#include <cstddef>
#include <cstdint>

namespace crcsmall {

inline uint32_t Crc32(uint32_t crc, const unsigned char* data, size_t size) {
  if (!data) return 0;
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

}  // namespace crcsmall
