// zlib's crc32 for the stub: inflate names it (for gzip streams, which no
// package holds), and the library's table-driven copy costs 7.5 KB.
#include <zlib.h>

#include "package/crc32_small.h"

extern "C" uLong ZEXPORT crc32(uLong crc, const Bytef* buf, uInt len) {
  return crcsmall::Crc32(uint32_t(crc), buf, len);
}
