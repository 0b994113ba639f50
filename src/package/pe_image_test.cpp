/*
 * Tests MoveHeaderTo256 and HasStubLayout on synthetic images from MakeImage: a header moved up
 * from 0x80 with its bytes, section data and MZ pointer checked, one moved down from 0x180 with
 * its old tail cleared, one already at 256, and five malformed inputs that must each be refused
 * with an error message and no change to the image.
 */
#include "package/pe_image.h"

#include <gtest/gtest.h>

namespace {

// A minimal linked-image shape: MZ header pointing at a PE header at `at`,
// one section whose raw data starts at `first_raw`.
std::string MakeImage(uint32_t at, uint32_t first_raw, uint16_t sections = 3) {
  // Each section claims 512 raw bytes at first_raw + 512 * s, so only the first lies inside the
  // string; MoveHeaderTo256 reads only the raw pointers.
  std::string img(first_raw + 512, '\0');
  auto put32 = [&](size_t o, uint32_t v) { for (int i = 0; i < 4; ++i) img[o + i] = char(v >> (8 * i)); };
  auto put16 = [&](size_t o, uint16_t v) { img[o] = char(v); img[o + 1] = char(v >> 8); };
  img[0] = 'M'; img[1] = 'Z';
  // Nonzero filler shows afterwards which bytes the move cleared.
  for (size_t i = 64; i < at; ++i) img[i] = char(0x90);  // DOS stub bytes
  put32(0x3C, at);
  img.replace(at, 4, std::string("PE\0\0", 4));
  put16(at + 4, 0x14c);
  put16(at + 6, sections);
  put16(at + 20, 224);
  // Equal to the first section's raw start, so both bound the room alike.
  put32(at + 24 + 60, first_raw);       // SizeOfHeaders
  // Nonzero so the test can see the move clear it.
  put32(at + 24 + 64, 0xDEADBEEF);      // CheckSum
  for (uint16_t s = 0; s < sections; ++s) {
    size_t sec = at + 24 + 224 + 40 * s;
    img[sec] = char('a' + s);
    put32(sec + 16, 512);
    put32(sec + 20, first_raw + 512 * s);
  }
  // A position-dependent pattern, so any shift of the section data fails the body comparison.
  for (size_t i = first_raw; i < img.size(); ++i) img[i] = char(i * 7);
  return img;
}

TEST(PeImage, MovesHeaderFromLinkerOffsetAndKeepsSections) {
  std::string img = MakeImage(0x80, 1024);
  // 368 bytes from 0x80 end at 0x1F0, overlapping the target at 256.
  const std::string header = img.substr(0x80, 24 + 224 + 3 * 40);
  const std::string body = img.substr(1024);
  ASSERT_FALSE(pe::HasStubLayout(img));
  ASSERT_TRUE(pe::MoveHeaderTo256(img));
  EXPECT_TRUE(pe::HasStubLayout(img));
  // The MZ pointer now reads 256, stored little-endian as 00 01.
  EXPECT_EQ(uint8_t(img[0x3C]), 0);
  EXPECT_EQ(uint8_t(img[0x3D]), 1);
  std::string moved = img.substr(256, header.size());
  // Everything but the checksum field is carried over byte for byte.
  std::string expect = header;
  expect.replace(24 + 64, 4, std::string(4, '\0'));
  EXPECT_EQ(moved, expect);
  EXPECT_EQ(img.substr(1024), body);
  for (size_t i = 0x80; i < 256; ++i) ASSERT_EQ(img[i], 0) << i;
}

TEST(PeImage, MovesHeaderDownFromAboveAndClearsTail) {
  std::string img = MakeImage(0x180, 1024, 2);
  ASSERT_TRUE(pe::MoveHeaderTo256(img));
  EXPECT_TRUE(pe::HasStubLayout(img));
  const size_t len = 24 + 224 + 2 * 40;
  // The old header spanned 0x180..0x2C8 and the new one ends at 0x248; the bytes between must be
  // zero.
  for (size_t i = 256 + len; i < 0x180 + len; ++i) ASSERT_EQ(img[i], 0) << i;
}

TEST(PeImage, AlreadyMovedImageIsAccepted) {
  std::string img = MakeImage(256, 1024);
  ASSERT_TRUE(pe::MoveHeaderTo256(img));
  EXPECT_TRUE(pe::HasStubLayout(img));
}

TEST(PeImage, RefusesWhatItCannotMove) {
  struct Case { const char* what; std::string image; };
  // Eight sections make the header 568 bytes; 256 + 568 = 824 runs past the section data at 512.
  std::string no_room = MakeImage(0x80, 512, 8);     // header would run into section data
  std::string no_pe = MakeImage(0x80, 1024); no_pe[0x80] = 'X';
  // Sets the top byte of the MZ pointer, putting it far past the end of the file.
  std::string bad_ptr = MakeImage(0x80, 1024); bad_ptr[0x3F] = 0x7F;
  const Case cases[] = {{"no room", no_room}, {"no PE", no_pe}, {"pointer past end", bad_ptr},
                        {"not MZ", std::string(2048, 'x')}, {"tiny", "MZ"}};
  for (const auto& c : cases) {
    std::string img = c.image;
    std::string err;
    EXPECT_FALSE(pe::MoveHeaderTo256(img, &err)) << c.what;
    EXPECT_FALSE(err.empty()) << c.what;
    EXPECT_EQ(img, c.image) << c.what << ": image must stay unchanged";
  }
}

}  // namespace
