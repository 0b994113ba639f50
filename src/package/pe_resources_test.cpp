/*
 * Tests the resource reader and writer on 32-bit images built byte by byte. MakeImage lays out a
 * header, a code section, a resource section made by BuildResourceSection and any trailing
 * sections. Each test then replaces or damages the tree and reads it back or checks header fields.
 * ReplaceResources is checked for directory order, for moving the relocations, and for refusing
 * images it would break while leaving them unchanged. ReadResources is checked for refusing
 * damaged trees, and FromUtf8 and ToUtf8 for round trips.
 */
#include "package/pe_resources.h"

#include <gtest/gtest.h>


namespace {

using peres::ResId;
using peres::Resource;

// Little-endian 32-bit read at a byte offset, the byte order of every PE header field, assembled
// from the highest byte down.
uint32_t U32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(s[at + i]);
  return v;
}
void Put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = char(v >> (8 * i));
}
void Put16(std::string& s, size_t at, uint16_t v) {
  s[at] = char(v);
  s[at + 1] = char(v >> 8);
}

// Offsets under the PE layout: the COFF header follows the 4-byte signature at 256, the data
// directories start 96 bytes into the optional header, and the section table follows its 224
// bytes; directory i sits at kDirs + 8 * i.
constexpr size_t kPe = 256, kOpt = kPe + 24, kDirs = kOpt + 96, kTable = kOpt + 224;
// Must equal the address MakeImage gives the second section: .text is 0x200 raw bytes, rounded to
// one 0x1000 page from 0x1000.
constexpr uint32_t kRsrcVa = 0x2000;

// Every test resource gets one numeric language and code page 1252, so ExpectSame's code page
// check compares a value that went through the round trip.
Resource Res(ResId type, ResId name, uint16_t lang, const std::string& data) {
  Resource r;
  r.type = type;
  r.name = name;
  r.lang = ResId::Number(lang);
  r.data = data;
  r.code_page = 1252;
  return r;
}

// A linked image's shape: header at 256, .text, .rsrc holding `res`, then
// the sections named in `after` (".reloc" holds the base relocations).
std::string MakeImage(const std::vector<Resource>& res, const std::vector<std::string>& after = {".reloc"}) {
  // Built for kRsrcVa before the layout exists; this holds because the fixed 0x200-byte .text
  // always puts .rsrc there.
  std::string rsrc = peres::BuildResourceSection(res, kRsrcVa);
  // Round up to the 0x200 file alignment, e.g. 0x5A1 bytes become 0x600.
  rsrc.resize((rsrc.size() + 0x1FF) & ~size_t(0x1FF), '\0');
  const uint16_t sections = uint16_t(2 + after.size());
  // 0x400 header bytes, matching SizeOfHeaders, so the first section's raw data starts at 0x400.
  std::string img(0x400, '\0');
  img[0] = 'M';
  img[1] = 'Z';
  Put32(img, 0x3C, kPe);
  img.replace(kPe, 4, std::string("PE\0\0", 4));
  // Machine field of a 32-bit image; the optional header that follows is 224 bytes with the
  // matching magic and 16 data directories.
  Put16(img, kPe + 4, 0x14C);
  Put16(img, kPe + 6, sections);
  Put16(img, kPe + 20, 224);
  Put16(img, kOpt, 0x10B);
  Put32(img, kOpt + 32, 0x1000);  // section alignment
  Put32(img, kOpt + 36, 0x200);   // file alignment
  Put32(img, kOpt + 60, 0x400);   // SizeOfHeaders
  // A nonzero CheckSum, so a test can see ReplaceResources clear it.
  Put32(img, kOpt + 64, 0xDEADBEEF);
  Put32(img, kOpt + 92, 16);
  uint32_t va = 0x1000;
  // Appends a section's raw bytes at the current end of the file and fills its header; the next
  // virtual address moves by the raw size rounded to a page, e.g. 0x200 bytes advance va by
  // 0x1000.
  auto add = [&](int i, const char* name, const std::string& raw, uint32_t characteristics) {
    const size_t h = kTable + 40 * size_t(i);
    img.replace(h, std::string(name).size(), name);
    Put32(img, h + 8, uint32_t(raw.size()));
    Put32(img, h + 12, va);
    Put32(img, h + 16, uint32_t(raw.size()));
    Put32(img, h + 20, uint32_t(img.size()));
    Put32(img, h + 36, characteristics);
    img += raw;
    va += uint32_t((raw.size() + 0xFFF) & ~size_t(0xFFF));
  };
  std::string text(0x200, '\xCC');
  add(0, ".text", text, 0x60000020);
  // Resource directory (index 2) points at the start of .rsrc with the padded size.
  Put32(img, kDirs + 16, kRsrcVa);
  Put32(img, kDirs + 20, uint32_t(rsrc.size()));
  add(1, ".rsrc", rsrc, 0x40000040);
  for (size_t i = 0; i < after.size(); ++i) {
    std::string raw(0x200, '\0');
    // Each trailing section gets its own byte pattern, so a test can tell whether moved contents
    // arrived intact and at the right offset.
    for (size_t k = 0; k < raw.size(); ++k) raw[k] = char(k * 13 + i);
    if (after[i] == ".reloc") {
      // Base relocation directory (index 5) covers the first 0x40 bytes of .reloc.
      Put32(img, kDirs + 40, va);
      Put32(img, kDirs + 44, 0x40);
    }
    add(int(2 + i), after[i].c_str(), raw, 0x42000040);
  }
  // After the loop va is the page just past the last section, which is what SizeOfImage must be.
  Put32(img, kOpt + 56, va);  // SizeOfImage
  return img;
}

// Compares entry by entry in order, so a list read back must match the directory's sort order as
// well as the contents.
void ExpectSame(const std::vector<Resource>& got, const std::vector<Resource>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_TRUE(got[i].type == want[i].type && got[i].name == want[i].name && got[i].lang == want[i].lang)
        << what << ": entry " << i << " is " << got[i].type.Text() << "/" << got[i].name.Text() << "/"
        << got[i].lang.Text();
    EXPECT_EQ(got[i].data, want[i].data) << what << ": entry " << i;
    EXPECT_EQ(got[i].code_page, want[i].code_page) << what << ": entry " << i;
  }
}

// Shaped like the stub's own resources: two icons, a named icon group, version information and a
// manifest, all in language 0x409.
const std::vector<Resource> kStubLike = {
    Res(ResId::Number(3), ResId::Number(1), 0x409, std::string(1128, 'a')),
    Res(ResId::Number(3), ResId::Number(2), 0x409, std::string(4264, 'b')),
    Res(ResId::Number(14), ResId::Name("MAINICON"), 0x409, std::string(34, 'g')),
    Res(ResId::Number(16), ResId::Number(1), 0x409, std::string(700, 'v')),
    Res(ResId::Number(24), ResId::Number(1), 0x409, "<assembly/>"),
};

TEST(PeResources, ReplaceThenReadGivesTheTreeInDirectoryOrder) {
  // The order the system's lookup relies on: names before numbers, names
  // by code unit (upper case before lower), numbers ascending.
  const Resource de = Res(ResId::Number(16), ResId::Number(1), 0x407, "de");
  const Resource en = Res(ResId::Number(16), ResId::Number(1), 0x409, "en");
  const Resource zed = Res(ResId::Name("ZED"), ResId::Number(7), 0, "z");
  const Resource apple_lower = Res(ResId::Name("APPLE"), ResId::Name("b"), 0, "ab");
  const Resource apple_upper = Res(ResId::Name("APPLE"), ResId::Name("B"), 0, "aB");
  // Empty data and the largest numeric id are edge cases for the writer.
  const Resource icon_max = Res(ResId::Number(3), ResId::Number(65535), 0, "");
  const Resource icon_300 = Res(ResId::Number(3), ResId::Number(300), 0, "3");
  struct Case {
    const char* what;
    std::vector<Resource> given, read;
  };
  // In the mixed case the expected order follows ResId's rule: type names APPLE and ZED come
  // before types 3 and 16; within APPLE, B (0x42) precedes b (0x62); 300 precedes 65535; language
  // 0x407 precedes 0x409.
  const Case cases[] = {
      {"as the stub has them", kStubLike, kStubLike},
      {"none at all", {}, {}},
      {"mixed, given unsorted", {de, en, icon_max, zed, apple_lower, icon_300, apple_upper},
       {apple_upper, apple_lower, zed, icon_300, icon_max, de, en}},
      {"a large blob and odd sizes",
       {Res(ResId::Number(10), ResId::Number(2), 0, "odd"), Res(ResId::Number(10), ResId::Number(1), 0, std::string(100001, 'x'))},
       {Res(ResId::Number(10), ResId::Number(1), 0, std::string(100001, 'x')), Res(ResId::Number(10), ResId::Number(2), 0, "odd")}},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh stub-like image, so the old tree is replaced rather than added
    // to.
    std::string img = MakeImage(kStubLike);
    std::string err;
    ASSERT_TRUE(peres::ReplaceResources(&img, c.given, &err)) << c.what << ": " << err;
    std::vector<Resource> back;
    ASSERT_TRUE(peres::ReadResources(img, &back, &err)) << c.what << ": " << err;
    ExpectSame(back, c.read, c.what);
  }
}

TEST(PeResources, SectionsBehindTheResourcesMoveWithTheirSize) {
  struct Case {
    const char* what;
    size_t blob;
  };
  // res[1] is the 4264-byte icon: 50000 bytes adds several pages, 1 byte drops most of the
  // section, and 4000 bytes takes off 264 bytes, which the case expects to stay within the same
  // pages.
  for (const Case& c : {Case{"grows by several pages", 50000}, Case{"shrinks", 1}, Case{"same page", 4000}}) {
    const std::string before = MakeImage(kStubLike);
    std::string img = before;
    std::vector<Resource> res = kStubLike;
    res[1].data = std::string(c.blob, 'n');
    std::string err;
    ASSERT_TRUE(peres::ReplaceResources(&img, res, &err)) << c.what << ": " << err;

    // Section headers are 40 bytes apart: .rsrc is the second, .reloc the third.
    const size_t rsrc_h = kTable + 40, reloc_h = kTable + 80;
    const uint32_t rsrc_raw = U32(img, rsrc_h + 16), rsrc_vsize = U32(img, rsrc_h + 8);
    EXPECT_EQ(rsrc_raw % 0x200, 0u) << c.what;
    EXPECT_GE(rsrc_raw, rsrc_vsize) << c.what;
    EXPECT_EQ(U32(img, kDirs + 16), kRsrcVa) << c.what;
    EXPECT_EQ(U32(img, kDirs + 20), rsrc_vsize) << c.what;
    // The relocations: next page after the resources, next file bytes,
    // the same contents, and the directory entry along with them.
    const uint32_t reloc_va = U32(img, reloc_h + 12), reloc_ptr = U32(img, reloc_h + 20);
    // For example, a virtual size of 0x1900 ends at 0x3900, so .reloc must start at 0x4000.
    EXPECT_EQ(reloc_va, (kRsrcVa + rsrc_vsize + 0xFFF) & ~0xFFFu) << c.what;
    EXPECT_EQ(reloc_ptr, U32(img, rsrc_h + 20) + rsrc_raw) << c.what;
    EXPECT_EQ(U32(img, kDirs + 40), reloc_va) << c.what;
    // Comparing up to the end of the file also proves nothing behind .reloc was lost or added.
    EXPECT_EQ(img.substr(reloc_ptr), before.substr(U32(before, reloc_h + 20))) << c.what;
    // The 0x200 raw bytes of .reloc take one page, so SizeOfImage is its address plus 0x1000.
    EXPECT_EQ(U32(img, kOpt + 56), reloc_va + 0x1000) << c.what << ": SizeOfImage";
    EXPECT_EQ(U32(img, kOpt + 64), 0u) << c.what << ": a stale checksum stays";
    // Everything in front of the resources is as it was, header at 256.
    const uint32_t rsrc_ptr = U32(img, rsrc_h + 20);
    // Bytes in front of the new resource data may differ only in the listed fields: the .rsrc
    // header sizes, the .reloc address, raw size and offset, the resource size and relocation
    // address in the directories, SizeOfImage, CheckSum and SizeOfInitializedData. Only the first
    // other change is reported.
    for (size_t i = 0; i < rsrc_ptr; ++i) {
      const bool changed_field = (i >= rsrc_h + 8 && i < rsrc_h + 20) || (i >= reloc_h + 12 && i < reloc_h + 24) ||
                                 (i >= kDirs + 20 && i < kDirs + 24) || (i >= kDirs + 40 && i < kDirs + 44) ||
                                 (i >= kOpt + 56 && i < kOpt + 60) || (i >= kOpt + 64 && i < kOpt + 68) ||
                                 (i >= kOpt + 8 && i < kOpt + 12);
      if (!changed_field && img[i] != before[i]) {
        ADD_FAILURE() << c.what << ": byte " << i << " changed";
        break;
      }
    }
  }
}

TEST(PeResources, RefusesImagesItWouldBreak) {
  struct Case {
    const char* what;
    std::string image;
  };
  std::string signed_img = MakeImage(kStubLike);
  // Security directory (index 4) set, as in a signed image.
  Put32(signed_img, kDirs + 32, 0x5000);
  Put32(signed_img, kDirs + 36, 0x100);
  std::string symbols = MakeImage(kStubLike);
  Put32(symbols, kPe + 12, 0x3000);  // PointerToSymbolTable
  std::string import_behind = MakeImage(kStubLike);
  // Import directory aimed 0x10 bytes into .reloc, contents that would move.
  Put32(import_behind, kDirs + 8, U32(import_behind, kDirs + 40) + 0x10);
  std::string no_rsrc = MakeImage(kStubLike);
  Put32(no_rsrc, kDirs + 16, 0);
  std::string mid_section = MakeImage(kStubLike);
  // Resource directory starting 0x10 bytes into .rsrc rather than at its start.
  Put32(mid_section, kDirs + 16, kRsrcVa + 0x10);
  const Case cases[] = {
      {"signed", signed_img},
      {"COFF symbols", symbols},
      {"data section behind the resources", MakeImage(kStubLike, {".data"})},
      {"relocations and then data", MakeImage(kStubLike, {".reloc", ".data"})},
      {"a directory pointing behind the resources", import_behind},
      {"no resources", no_rsrc},
      {"resources inside a section", mid_section},
      {"no PE", std::string(4096, 'x')},
  };
  // Every refusal must give an error text and leave the exact original bytes.
  for (const auto& c : cases) {
    std::string img = c.image, err;
    EXPECT_FALSE(peres::ReplaceResources(&img, kStubLike, &err)) << c.what;
    EXPECT_FALSE(err.empty()) << c.what;
    EXPECT_EQ(img, c.image) << c.what << ": the image must stay unchanged";
  }
}

TEST(PeResources, DamagedTreesAreRefused) {
  const std::string good = MakeImage(kStubLike);
  // File offset of the raw data of .rsrc, where the root directory table begins.
  const size_t base = U32(good, kTable + 40 + 20);
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
  };
  // Root table: 16 bytes, then the entries (name/id, offset) of the types.
  const Case cases[] = {
      {"a type table pointing at the root", base + 16 + 4, 0x80000000u},
      {"a type table past the section", base + 16 + 4, 0x80100000u},
      {"data where a table belongs", base + 16 + 4, 0x100},
      {"a name outside the section", base + 16, 0x80100000u},
      {"an entry count past the section", base + 12, 0xFFFF},
  };
  // Each case overwrites one 32-bit field of the root. At base + 12 it sets the named-entry count
  // to 65535 and the numbered count to 0. At base + 16 the high bit marks a name offset. At base +
  // 20 the high bit marks a subdirectory: offset 0 loops back to the root, 0x100000 lies past the
  // section, and 0x100 without the bit is a data entry at the type level.
  for (const auto& c : cases) {
    std::string img = good;
    Put32(img, c.at, c.value);
    std::vector<Resource> out;
    std::string err;
    EXPECT_FALSE(peres::ReadResources(img, &out, &err)) << c.what;
    EXPECT_TRUE(out.empty()) << c.what;
    // A refused read must leave no partial list and say damaged in its error.
    EXPECT_NE(err.find("damaged"), std::string::npos) << c.what << ": " << err;
  }
}

TEST(PeResources, TheSameResourceTwiceIsRefused) {
  std::vector<Resource> res = kStubLike;
  // kStubLike[3] again: type #16, name #1, language 0x409, which Text() shows as #1033.
  res.push_back(kStubLike[3]);
  std::string err;
  EXPECT_TRUE(peres::BuildResourceSection(res, kRsrcVa, &err).empty());
  EXPECT_NE(err.find("#16/#1/#1033"), std::string::npos) << err;
}

TEST(PeResources, Utf8) {
  struct Case {
    std::string in;
    bool ok;
    std::u16string out;
  };
  const Case cases[] = {
      {"plain", true, u"plain"},
      {"\xC2\xA9 2026 M\xC3\xBCller", true, u"\u00A9 2026 M\u00FCller"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", true, u"\u65E5\u672C"},
      {"\xF0\x9F\x98\x80", true, u"\U0001F600"},
      {"\xA9 latin-1", false, u""},
      {"\xC0\xAF", false, u""},          // overlong '/'
      {"\xED\xA0\x80", false, u""},      // a surrogate
      {"\xF4\x90\x80\x80", false, u""},  // above U+10FFFF
      {"\xE6\x97", false, u""},          // cut short
  };
  // Only accepted inputs are checked for the exact UTF-16 and for ToUtf8 giving back the same
  // bytes.
  for (const auto& c : cases) {
    std::u16string out;
    EXPECT_EQ(peres::FromUtf8(c.in, &out), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(out, c.out) << c.in;
      EXPECT_EQ(peres::ToUtf8(out), c.in);
    }
  }
}

}  // namespace
