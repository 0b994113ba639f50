/*
 * Relocates the PE header of an in-memory image to file offset kHeaderOffset and checks whether an
 * image already has that layout. MoveHeaderTo256 validates the MZ pointer, derives the header's
 * length from the section count and optional-header size, and bounds the free space by
 * SizeOfHeaders and the lowest section raw pointer. Every check runs before the first write, so a
 * refused image stays untouched. The little-endian helpers do no bounds checks and rely on those
 * size tests.
 */
#include "package/pe_image.h"

#include <algorithm>
#include <cstring>

namespace pe {
namespace {

uint32_t Get32(const std::string& s, size_t at) {
  uint32_t v = 0;
  // Assembles the four bytes from the highest down: bytes 00 01 00 00 give 256.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
  return v;
}
uint16_t Get16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | (static_cast<uint8_t>(s[at + 1]) << 8));
}
void Put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
bool Fail(std::string* error, const char* text) {
  if (error) *error = text;
  return false;
}

}  // namespace

bool HasStubLayout(const std::string& image) {
  // 260 bytes are needed so the "PE" compare at 256 and bytes 248..255 are in range.
  if (image.size() < kHeaderOffset + 4) return false;
  if (image.compare(0, 2, "MZ") != 0 || image.compare(kHeaderOffset, 2, "PE") != 0) return false;
  for (size_t i = 248; i < 256; ++i)
    if (image[i] != 0) return false;
  return true;
}

bool MoveHeaderTo256(std::string& image, std::string* error) {
  if (image.size() < 64 || image.compare(0, 2, "MZ") != 0) return Fail(error, "no MZ header");
  const uint32_t old_at = Get32(image, 0x3C);
  // old_at is compared with the size before the subtraction, so image.size() - old_at cannot wrap;
  // 24 bytes cover the signature and the 20-byte file header.
  if (old_at < 64 || old_at > image.size() || image.size() - old_at < 24 ||
      image.compare(old_at, 4, std::string("PE\0\0", 4)) != 0)
    return Fail(error, "no PE signature where the MZ header points");

  const uint16_t sections = Get16(image, old_at + 4 + 2);
  const uint16_t opt_size = Get16(image, old_at + 4 + 16);
  // E.g. 224 optional-header bytes and 3 sections give 4 + 20 + 224 + 120 = 368.
  const size_t header_len = 4 + 20 + size_t(opt_size) + 40 * size_t(sections);
  if (old_at + header_len > image.size()) return Fail(error, "PE header runs past the file");
  // Below 64 bytes the SizeOfHeaders read at optional offset 60 would leave the optional header.
  if (opt_size < 64) return Fail(error, "optional header too short");

  // Room ends where the first section's raw data begins.
  const size_t opt_at = old_at + 24;
  size_t room = Get32(image, opt_at + 60);  // SizeOfHeaders
  const size_t table_at = opt_at + opt_size;
  for (uint16_t i = 0; i < sections; ++i) {
    const size_t sec = table_at + 40 * size_t(i);
    const uint32_t raw_size = Get32(image, sec + 16);
    const uint32_t raw_ptr = Get32(image, sec + 20);
    // Sections with no file bytes (raw size or pointer zero) do not limit the room.
    if (raw_size != 0 && raw_ptr != 0) room = std::min<size_t>(room, raw_ptr);
  }
  if (kHeaderOffset + header_len > room || room > image.size())
    return Fail(error, "no room for the PE header at offset 256");

  if (old_at != kHeaderOffset) {
    // Copied out first because old and new places may overlap, e.g. 0x80..0x1F0 against
    // 256..0x270.
    std::string header = image.substr(old_at, header_len);
    // Clear the old place first, then lay the header down at 256.
    std::fill(image.begin() + old_at, image.begin() + old_at + header_len, '\0');
    image.replace(kHeaderOffset, header_len, header);
    // Also clears stub bytes between the old header's end and 256 that the fill above did not
    // reach.
    if (old_at < kHeaderOffset)
      std::fill(image.begin() + old_at, image.begin() + kHeaderOffset, '\0');
    Put32(image, 0x3C, kHeaderOffset);
  }
  // Runs even when the header was already in place, so these bytes are zero after every success.
  std::fill(image.begin() + 248, image.begin() + 256, '\0');
  Put32(image, kHeaderOffset + 24 + 64, 0);  // CheckSum: stale after the move
  return true;
}

}  // namespace pe
