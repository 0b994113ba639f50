// The author's identity in a package's copy of the stub: pack build with
// --version-info, --icon and --execution-level on the real stub.exe, read
// back with LIEF (a PE reader of its own: resource tree, version strings,
// icons, manifest), with the package layout rules checked on every file
// that carries the image, and a signed --end-pointer setup verified by
// osslsigncode.
#include <LIEF/PE.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <zlib.h>

#include <map>
#include <memory>
#include <set>

#include "image_identity.h"
#include "pack_test_files.h"
#include "package_writer.h"

using namespace packwriter;
using namespace packtest;

namespace {

// Wraps s in single quotes for a POSIX shell. Each quote inside closes the quoting, adds an
// escaped quote and reopens it, so it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Every argument is quoted, so paths and values with spaces, quotes or shell characters reach pack
// unchanged.
CliRun Pack(const std::vector<std::string>& args) {
  std::string cmd = PACK_BIN;
  for (const auto& a : args) cmd += " " + Quote(a);
  return Shell(cmd);
}

std::string StubPath() { return std::string(WIN_BIN_DIR) + "/stub.exe"; }

// Little-endian, assembled from the highest byte down.
uint32_t U32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(s[at + i]);
  return v;
}
// Only the low 16 bits of v are written.
void Add16(std::string& s, uint32_t v) {
  s.push_back(char(v));
  s.push_back(char(v >> 8));
}
void Add32(std::string& s, uint32_t v) {
  Add16(s, v & 0xFFFF);
  Add16(s, v >> 16);
}
// Big-endian, the byte order that PNG lengths and CRCs use.
std::string Be32(uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// ---- icon files ----------------------------------------------------------

// A 32-bit DIB icon image: header, colour rows, AND mask rows.
std::string Dib(int size, uint8_t shade) {
  std::string d;
  // The 40-byte header doubles the height to cover colour and mask rows, with one plane and 32
  // bits, and six zero dwords after that. For size 16 that is 40 + 1024 colour bytes + 64 mask
  // bytes, 1128 in all.
  Add32(d, 40);
  Add32(d, uint32_t(size));
  Add32(d, uint32_t(2 * size));
  Add16(d, 1);
  Add16(d, 32);
  for (int i = 0; i < 6; ++i) Add32(d, 0);
  // Pixel bytes vary with shade and position, so images of different sizes or shades have
  // different bytes for the byte comparisons.
  for (int i = 0; i < size * size; ++i) d += {char(shade), char(i), char(255 - shade), char(255)};
  // Mask rows hold 1 bit per pixel rounded up to whole 32-bit words, which is (size + 31) / 32 * 4
  // bytes each.
  d += std::string(size_t((size + 31) / 32 * 4 * size), '\0');
  return d;
}

std::string PngChunk(const std::string& type, const std::string& data) {
  // The CRC covers the chunk type and data, but not the length.
  const std::string body = type + data;
  return Be32(uint32_t(data.size())) + body +
         Be32(uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

// A real PNG (RGBA, every row unfiltered).
std::string Png(int size) {
  // Each row starts with filter byte 0 and then has 4 bytes per pixel, so raw holds size * (1 + 4
  // * size) bytes before zlib compresses it.
  std::string raw;
  for (int y = 0; y < size; ++y) {
    raw.push_back('\0');
    for (int x = 0; x < size; ++x) raw += {char(x), char(y), char(x ^ y), char(255)};
  }
  uLongf len = compressBound(uLong(raw.size()));
  std::string z(len, '\0');
  compress(reinterpret_cast<Bytef*>(&z[0]), &len, reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()));
  z.resize(len);
  // Width and height, then bit depth 8, colour type 6 (RGBA), and zero compression, filter and
  // interlace methods.
  const std::string ihdr = Be32(uint32_t(size)) + Be32(uint32_t(size)) + std::string{8, 6, 0, 0, 0};
  return "\x89PNG\r\n\x1a\n" + PngChunk("IHDR", ihdr) + PngChunk("IDAT", z) + PngChunk("IEND", "");
}

struct IcoImage {
  int size;
  std::string data;
};
std::string Ico(const std::vector<IcoImage>& images) {
  std::string f;
  Add16(f, 0);
  Add16(f, 1);
  Add16(f, uint32_t(images.size()));
  // Image data follows the 6-byte header and the 16-byte entries, so with three images the first
  // starts at 54 and each later one at the previous one's end.
  uint32_t offset = uint32_t(6 + 16 * images.size());
  for (const auto& i : images) {
    // Sizes of 256 and up are stored as 0, the form ParseIcon and LIEF read back as 256.
    f.push_back(char(i.size >= 256 ? 0 : i.size));
    f.push_back(char(i.size >= 256 ? 0 : i.size));
    f += std::string(2, '\0');
    Add16(f, 1);
    Add16(f, 32);
    Add32(f, uint32_t(i.data.size()));
    Add32(f, offset);
    offset += uint32_t(i.data.size());
  }
  for (const auto& i : images) f += i.data;
  return f;
}

// Two DIBs and a PNG, so both image kinds go through, and the 256 entry also tests the size stored
// as 0.
const std::vector<IcoImage> kThreeSizes = {{16, Dib(16, 10)}, {32, Dib(32, 20)}, {256, Png(256)}};
// A single DIB, used for the one-image icon case and as the base for the damaged files.
const std::vector<IcoImage> kOneSize = {{48, Dib(48, 99)}};

// ---- reading back --------------------------------------------------------

using Strings = std::map<std::string, std::string>;

std::string Utf8(const std::u16string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A high surrogate followed by another unit is combined with it, so D800 then DC00 gives
    // 0x10000, written as four bytes. An unpaired unit is written as three bytes.
    uint32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size()) c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += {char(0xC0 | c >> 6), char(0x80 | (c & 63))};
    } else if (c < 0x10000) {
      out += {char(0xE0 | c >> 12), char(0x80 | (c >> 6 & 63)), char(0x80 | (c & 63))};
    } else {
      out += {char(0xF0 | c >> 18), char(0x80 | (c >> 12 & 63)), char(0x80 | (c >> 6 & 63)), char(0x80 | (c & 63))};
    }
  }
  return out;
}

// What LIEF reads from a file's image.
struct Seen {
  // Set when LIEF cannot parse the file or finds no resources; the other fields then keep their
  // defaults.
  std::string error;
  Strings strings;
  // Fixed version numbers, left 0 when the version has no fixed block.
  uint32_t file_ms = 0, file_ls = 0, product_ms = 0, product_ls = 0;
  std::vector<std::string> icons;  // images of the icon LIEF shows, in order
  // Width and height of each image, with 0 read as 256.
  std::vector<std::pair<int, int>> icon_sizes;
  std::string manifest;
  std::set<LIEF::PE::RESOURCE_TYPES> types;
  uint32_t checksum = 0;
  uint64_t image_end = 0;  // end of the last section's file bytes
};

Seen ReadWithLief(const std::string& path) {
  Seen r;
  std::unique_ptr<LIEF::PE::Binary> bin;
  try {
    bin = LIEF::PE::Parser::parse(path);
  } catch (const std::exception& e) {
    r.error = std::string("LIEF: ") + e.what();
    return r;
  }
  if (!bin || !bin->has_resources()) {
    r.error = "LIEF finds no resources";
    return r;
  }
  // The checksum field as stored, compared later with one computed over the whole file.
  r.checksum = bin->optional_header().checksum();
  // The largest section end, which is where the package is expected to begin.
  for (const auto& s : bin->sections()) r.image_end = std::max<uint64_t>(r.image_end, s.offset() + s.size());
  const auto rm = bin->resources_manager();
  r.types = rm.get_types_available();
  if (rm.has_version()) {
    const auto v = rm.version();
    if (v.has_fixed_file_info()) {
      r.file_ms = v.fixed_file_info().file_version_MS();
      r.file_ls = v.fixed_file_info().file_version_LS();
      r.product_ms = v.fixed_file_info().product_version_MS();
      r.product_ls = v.fixed_file_info().product_version_LS();
    }
    // Only the first language table is read, which is also the table ParseVersionResource reads.
    if (v.has_string_file_info() && !v.string_file_info().langcode_items().empty())
      for (const auto& kv : v.string_file_info().langcode_items()[0].items())
        r.strings[Utf8(kv.first)] = Utf8(kv.second);
  }
  if (rm.has_icons()) {
    for (const auto& i : rm.icons()) {
      r.icons.emplace_back(i.pixels().begin(), i.pixels().end());
      r.icon_sizes.push_back({i.width() ? i.width() : 256, i.height() ? i.height() : 256});
    }
  }
  if (rm.has_manifest()) r.manifest = rm.manifest();
  return r;
}

// The image checksum as the system defines it, summed here the long way.
uint32_t ExpectedPeChecksum(const std::string& file) {
  // e_lfanew plus the 4-byte signature, the 20-byte file header and 64 bytes into the optional
  // header is the checksum field, which the sum skips.
  const size_t field = U32(file, 0x3C) + 24 + 64;
  uint64_t sum = 0;
  // Adds the file as 16-bit little-endian words, with an odd final byte alone. It folds carries
  // back into 16 bits and then adds the file length; folding 0x12345 gives 0x2345 + 0x1 = 0x2346.
  for (size_t i = 0; i + 1 < file.size(); i += 2)
    if (i < field || i >= field + 4) sum += uint8_t(file[i]) | uint8_t(file[i + 1]) << 8;
  if (file.size() % 2) sum += uint8_t(file.back());
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return uint32_t(sum + file.size());
}

// Each of these must still be in the manifest after a rewrite, which shows the rest of the stub's
// manifest survived.
const char* const kSupportedOs[] = {"e2011457-1546-43c5-a5fe-008deee3d3f0", "35138b9a-5d96-4fbd-8e2d-a2440225f93a",
                                    "4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38", "1f676c76-80e1-4239-95bb-83d0f6d0da78"};

struct Expect {
  Strings strings;  // empty: the stub's own
  // Compared only when strings is not empty.
  std::string file_version, product_version;
  const std::vector<IcoImage>* icon = nullptr;  // nullptr: the stub's own
  std::string level;                             // empty: no trustInfo
};

// Every rule for one file that starts with the image.
void CheckFile(const std::string& path, const Expect& want, const Seen& stub, bool end_pointer,
               const std::string& what) {
  SCOPED_TRACE(what + ": " + path);
  const std::string bytes = Read(path);
  ASSERT_GT(bytes.size(), 512u);
  const Seen got = ReadWithLief(path);
  ASSERT_TRUE(got.error.empty()) << got.error;

  // Layout: MZ, the PE header at 256, the end pointer, the package right
  // behind the image, and the image checksum of the whole file.
  EXPECT_EQ(bytes.compare(0, 2, "MZ"), 0);
  // The PE header must start at 256. With the end pointer, the dword at 252 holds the whole file's
  // size, and without it 0; the dword before it stays 0.
  EXPECT_EQ(U32(bytes, 0x3C), 256u);
  EXPECT_EQ(bytes.compare(256, 4, std::string("PE\0\0", 4)), 0);
  EXPECT_EQ(U32(bytes, 248), 0u);
  EXPECT_EQ(U32(bytes, 252), end_pointer ? bytes.size() : 0u);
  PackageContents pc;
  FileSource src(path);
  ASSERT_TRUE(ReadPackageContents(src, false, false, &pc)) << pc.error;
  // The package must begin exactly where the last section ends.
  EXPECT_EQ(pc.trailer.PackageStart(), got.image_end) << "the package does not start where the image ends";
  EXPECT_TRUE(ChecksumAccepted(pc.computed_checksum, pc.trailer.PackageChecksum()));
  // The stored PE checksum must match one summed over the whole file, package included.
  EXPECT_EQ(got.checksum, ExpectedPeChecksum(bytes));

  // The resource tree: the stub's four kinds, no more.
  EXPECT_EQ(got.types, (std::set<LIEF::PE::RESOURCE_TYPES>{LIEF::PE::RESOURCE_TYPES::ICON,
                                                             LIEF::PE::RESOURCE_TYPES::GROUP_ICON,
                                                             LIEF::PE::RESOURCE_TYPES::VERSION,
                                                             LIEF::PE::RESOURCE_TYPES::MANIFEST}));
  // Without version options, the strings and file version must be the stub's. With them, the
  // strings must be exactly the given ones and none of the stub's, since the resource is replaced
  // as a whole.
  if (want.strings.empty()) {
    EXPECT_EQ(got.strings, stub.strings);
    EXPECT_EQ(got.file_ms, stub.file_ms);
    EXPECT_EQ(got.file_ls, stub.file_ls);
  } else {
    EXPECT_EQ(got.strings, want.strings);
    EXPECT_EQ(VersionText(got.file_ms, got.file_ls), want.file_version);
    EXPECT_EQ(VersionText(got.product_ms, got.product_ls), want.product_version);
  }
  if (!want.icon) {
    EXPECT_EQ(got.icons, stub.icons);
  } else {
    std::string sizes;
    for (const auto& i : got.icons) sizes += " " + std::to_string(i.size());
    // Icons are compared by count first, then by bytes and size in order against the images of the
    // .ico given.
    ASSERT_EQ(got.icons.size(), want.icon->size()) << "image sizes LIEF read:" << sizes;
    for (size_t i = 0; i < got.icons.size(); ++i) {
      EXPECT_TRUE(got.icons[i] == (*want.icon)[i].data) << "icon image " << i;
      EXPECT_EQ(got.icon_sizes[i], std::make_pair((*want.icon)[i].size, (*want.icon)[i].size));
    }
  }
  // Each kSupportedOs string must remain, and <assemblyIdentity must keep its offset, so nothing
  // was inserted before it.
  for (const char* id : kSupportedOs) EXPECT_NE(got.manifest.find(id), std::string::npos) << id;
  EXPECT_EQ(got.manifest.find("<assemblyIdentity"), stub.manifest.find("<assemblyIdentity"));
  if (want.level.empty()) {
    // Without a level, the manifest must equal the stub's exactly, with no trustInfo added.
    EXPECT_EQ(got.manifest, stub.manifest);
  } else {
    EXPECT_NE(got.manifest.find("<trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\">"), std::string::npos);
    EXPECT_NE(got.manifest.find("<requestedExecutionLevel level=\"" + want.level + "\" uiAccess=\"false\"/>"),
              std::string::npos)
        << got.manifest;
    // The first and last occurrences match, so there is exactly one trustInfo element.
    EXPECT_EQ(got.manifest.find("<trustInfo"), got.manifest.rfind("<trustInfo")) << "one element";
  }
}

class ImageIdentityLief : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stub's bytes are kept so that TearDown can check that no build wrote to stub.exe.
    stub_bytes_ = packtest::Read(StubPath());
    ASSERT_FALSE(stub_bytes_.empty()) << StubPath() << " missing: build the Windows programs first";
    stub_ = ReadWithLief(StubPath());
    ASSERT_TRUE(stub_.error.empty()) << stub_.error;
    // Later comparisons with the stub's strings and icons would prove nothing if these were empty.
    ASSERT_FALSE(stub_.strings.empty());
    ASSERT_FALSE(stub_.icons.empty());
    Write(dir_ / "three.ico", Ico(kThreeSizes));
    Write(dir_ / "one.ico", Ico(kOneSize));
    Write(dir_ / "engine.exe", "MZ engine");
    Write(dir_ / "data.bin", std::string(70000, 'd'));
  }
  void TearDown() override {
    EXPECT_TRUE(packtest::Read(StubPath()) == stub_bytes_) << "stub.exe itself changed";
  }
  std::vector<std::string> Build(const std::string& out, std::vector<std::string> options) {
    // Every build writes into the test's own directory from the real stub, with the case's options
    // after.
    std::vector<std::string> a = {"build", "--quiet", "-o", dir_ / out, "--stub", StubPath()};
    a.insert(a.end(), options.begin(), options.end());
    return a;
  }
  Dir dir_;
  std::string stub_bytes_;
  Seen stub_;
};

TEST_F(ImageIdentityLief, EveryKindOfPackageCarriesTheOptionsGiven) {
  const Strings all = {{"CompanyName", "Example Corp"},
                       {"FileDescription", "Example Product Setup"},
                       {"FileVersion", "2.10.300.4000"},
                       {"InternalName", "exsetup"},
                       {"LegalCopyright", "\xC2\xA9 2026 Example M\xC3\xBC\x6Cler \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80"},
                       {"OriginalFilename", "ExampleSetup.exe"},
                       {"ProductName", "Example Product"},
                       {"ProductVersion", "2.10.0.0"},
                       {"Comments", ""}};
  std::vector<std::string> all_options;
  for (const auto& kv : all) all_options.insert(all_options.end(), {"--version-info", kv.first + "=" + kv.second});
  all_options.insert(all_options.end(), {"--icon", dir_ / "three.ico", "--execution-level", "requireAdministrator"});
  struct Case {
    const char* what;
    std::vector<std::string> options;
    Expect want;
    std::vector<std::string> files;  // the files with the image
    // Adds --end-pointer to the options and turns on CheckFile's size check at 252.
    bool end_pointer = false;
  };
  // One case per package kind; files lists every output that carries the image, such as both parts
  // of the CD set.
  std::vector<Case> cases = {
      {"everything, a setup with the end pointer", all_options,
       {all, "2.10.300.4000", "2.10.0.0", &kThreeSizes, "requireAdministrator"}, {"setup.exe"}, true},
      {"file version only: an agent", {"--version-info", "FileVersion=3.4.5.6", "--agent", "--agent-file", "a.exe",
                                         "--update-url", "http://example.com/u", "--info-file", "a.INFO",
                                         "--update-token", "t"},
       {{{"FileVersion", "3.4.5.6"}}, "3.4.5.6", "3.4.5.6", nullptr, ""}, {"agent.exe"}},
      {"product version and an icon: a web setup",
       {"--version-info", "ProductVersion=7.0.0.65535", "--icon", dir_ / "one.ico", "--web-setup", "--creates-agent",
        "--agent-file", "w.exe", "--update-url", "http://example.com/u", "--info-file", "w.INFO",
        "--update-token", "t", "--download-location", "http://example.com/d", "--download-file", "full.exe"},
       {{{"ProductVersion", "7.0.0.65535"}}, "7.0.0.65535", "7.0.0.65535", &kOneSize, ""}, {"web.exe"}},
      {"execution level only: a disk set", {"--execution-level", "asInvoker", "--disks", "2", "--run", "engine.exe"},
       {{}, "", "", nullptr, "asInvoker"}, {"disks.exe"}},
      {"icon and level: a CD set", {"--icon", dir_ / "three.ico", "--execution-level", "highestAvailable", "--cd",
                                    "--disks", "2", "--run", "engine.exe"},
       {{}, "", "", &kThreeSizes, "highestAvailable"}, {"cd.exe", "cd.exe.001"}},
  };
  // Output names are indexed by case, so they must stay in the same order as cases.
  const char* outs[] = {"setup.exe", "agent.exe", "web.exe", "disks.exe", "cd.exe"};
  for (size_t i = 0; i < cases.size(); ++i) {
    std::vector<std::string> opts = cases[i].options;
    if (cases[i].end_pointer) opts.push_back("--end-pointer");
    // An agent carries no files.
    if (std::find(opts.begin(), opts.end(), "--agent") == opts.end())
      opts.insert(opts.end(), {dir_ / "engine.exe", dir_ / "data.bin"});
    CliRun r = Pack(Build(outs[i], opts));
    ASSERT_EQ(r.code, 0) << cases[i].what << "\n" << r.out;
    // Every listed file is checked against the same expectations.
    for (const auto& f : cases[i].files) CheckFile(dir_ / f, cases[i].want, stub_, cases[i].end_pointer, cases[i].what);
  }
  // The disk set's second disk has no image; the package reads whole.
  EXPECT_EQ(Pack({"extract", dir_ / "disks.exe", dir_ / "out"}).code, 0);
  // The extracted data.bin must equal the original, so the disk split lost nothing.
  EXPECT_EQ(Read(dir_ / "out/data.bin"), Read(dir_ / "data.bin"));
}

TEST_F(ImageIdentityLief, WithoutTheOptionsTheImageIsTheStubByteForByte) {
  // Without identity options, the output must start with the stub's exact bytes.
  ASSERT_EQ(Pack(Build("plain.exe", {dir_ / "engine.exe"})).code, 0);
  const std::string plain = Read(dir_ / "plain.exe");
  EXPECT_TRUE(plain.compare(0, stub_bytes_.size(), stub_bytes_) == 0);
  EXPECT_EQ(ReadWithLief(dir_ / "plain.exe").manifest.find("trustInfo"), std::string::npos)
      << "Windows' installer detection must keep working on plain packages";
}

TEST_F(ImageIdentityLief, ListShowsTheIdentity) {
  ASSERT_EQ(Pack(Build("id.exe", {"--version-info", "ProductName=List Me", "--version-info", "FileVersion=1.2.3.4",
                                  "--icon", dir_ / "three.ico", "--execution-level", "requireAdministrator"}))
                .code,
            0);
  ASSERT_EQ(Pack(Build("plain.exe", {})).code, 0);
  struct Case {
    std::string file;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"id.exe",
       {"  VersionNumbers:     file 1.2.3.4, product 1.2.3.4\n", "  FileVersion:        1.2.3.4\n",
        "  ProductName:        List Me\n", "  Icon:               set, 3 images: 16x16 32-bit, 32x32 32-bit, 256x256 PNG\n",
        "  ExecutionLevel:     requireAdministrator\n"}},
      {"plain.exe",
       {"  CompanyName:        Delvanor\n", "  OriginalFilename:   stub.exe\n", "  Icon:               the stub's own, 2 images",
        "  ExecutionLevel:     not set (no trustInfo in the manifest: Windows decides)\n"}},
  };
  for (const auto& c : cases) {
    // Each expected line is searched for as a substring of the list -v output.
    CliRun l = Pack({"list", "-v", dir_ / c.file});
    EXPECT_EQ(l.code, 0) << l.out;
    for (const auto& line : c.lines) EXPECT_NE(l.out.find(line), std::string::npos) << line << "\n" << l.out;
  }
}

TEST_F(ImageIdentityLief, BadInputIsRefusedWithAMessageAndNothingIsWritten) {
  Write(dir_ / "png.ico", Png(32));
  // Type field 2 in an otherwise valid file, so the cursor message must appear rather than the
  // general one.
  Write(dir_ / "cursor.cur", std::string("\0\0\2\0\1\0", 6) + Ico(kOneSize).substr(6));
  Write(dir_ / "empty.ico", "");
  Write(dir_ / "noimages.ico", std::string("\0\0\1\0\0\0", 6));
  std::string outside = Ico(kOneSize);
  // Byte 18 is the low byte of the image's offset. It goes from 22 to 127, so with the DIB's 9640
  // bytes the image would end at 9767, past the 9662-byte file.
  outside[6 + 12] = char(0x7F);  // offset far past the end
  Write(dir_ / "outside.ico", outside);
  std::string notdib = Ico(kOneSize);
  // Byte 22 is the first data byte, the low byte of the DIB header size 40. 'X' makes it 88, a
  // size ParseIcon does not accept.
  notdib[22] = 'X';  // the image's header size
  Write(dir_ / "notdib.ico", notdib);
  // 40000 characters take 80000 UTF-16 bytes, past the 65535 a node may hold. Two values of 20000
  // each fit alone but not together.
  const std::string long_value(40000, 'x');
  struct Case {
    std::vector<std::string> options;
    int code;
    std::string message;
  };
  // Icon file problems exit with 1 and bad option values with 2.
  const Case cases[] = {
      {{"--icon", dir_ / "png.ico"}, 1, "png.ico: not an icon file"},
      {{"--icon", dir_ / "cursor.cur"}, 1, "a cursor file, not an icon"},
      {{"--icon", dir_ / "empty.ico"}, 1, "not an icon file"},
      {{"--icon", dir_ / "noimages.ico"}, 1, "an icon file without images"},
      {{"--icon", dir_ / "outside.ico"}, 1, "image 1 of 1 lies outside the file"},
      {{"--icon", dir_ / "notdib.ico"}, 1, "neither a bitmap nor a PNG"},
      {{"--icon", dir_ / "missing.ico"}, 1, "missing.ico: cannot open"},
      {{"--version-info", "FileVersion=1.2.3"}, 2, "FileVersion must be four numbers"},
      {{"--version-info", "ProductVersion=1.2.3.4.5"}, 2, "ProductVersion must be four numbers"},
      {{"--version-info", "FileVersion=1.2.3.65536"}, 2, "got \"1.2.3.65536\""},
      {{"--version-info", "FileVersion=1.2.3.-4"}, 2, "four numbers"},
      {{"--version-info", "FileVersion=v1.2.3.4"}, 2, "four numbers"},
      {{"--version-info", "Company=Example"}, 2, "unknown key \"Company\""},
      {{"--version-info", "companyname=Example"}, 2, "unknown key"},
      {{"--version-info", "ProductName"}, 2, "KEY=VALUE"},
      {{"--version-info", "ProductName=a", "--version-info", "ProductName=b"}, 2, "ProductName is given twice"},
      {{"--version-info", "Comments=" + long_value}, 2, "Comments: the value is too long"},
      {{"--version-info", "Comments=" + long_value.substr(20000), "--version-info", "CompanyName=" + long_value.substr(20000)},
       2, "too long in all"},
      {{"--version-info", "ProductName=\xA9 latin-1"}, 2, "not UTF-8"},
      {{"--execution-level", "admin"}, 2, "asInvoker, highestAvailable or requireAdministrator"},
      {{"--execution-level", "RequireAdministrator"}, 2, "got \"RequireAdministrator\""},
  };
  for (const auto& c : cases) {
    CliRun r = Pack(Build("bad.exe", c.options));
    // The option value, cut to 60 characters, names the case in failure messages.
    const std::string what = c.options[1].substr(0, 60);
    EXPECT_EQ(r.code, c.code) << what << "\n" << r.out.substr(0, 300);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.message << "\n" << r.out.substr(0, 300);
    // Refused input must leave no output file, and the remove keeps one failed case from hiding
    // the next.
    EXPECT_FALSE(Exists(dir_ / "bad.exe")) << what;
    std::remove((dir_ / "bad.exe").c_str());
  }
  // An identity option without a stub image is refused.
  CliRun r = Pack({"build", "--quiet", "-o", dir_ / "bad.exe", "--no-stub", "--icon", dir_ / "one.ico"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.out.find("they need --stub"), std::string::npos) << r.out;
  EXPECT_FALSE(Exists(dir_ / "bad.exe"));
}

TEST_F(ImageIdentityLief, SignedEndPointerSetupVerifies) {
  // A throw-away code-signing certificate, its own authority.
  const std::string cert = dir_ / "cert.pem", key = dir_ / "key.pem";
  // A self-signed certificate with the code-signing usage, so it can also act as its own authority
  // at verify time.
  CliRun c = Shell("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Identity Test Publisher' "
                   "-addext extendedKeyUsage=codeSigning -keyout " + Quote(key) + " -out " + Quote(cert));
  ASSERT_EQ(c.code, 0) << c.out;
  ASSERT_EQ(Pack(Build("plain.exe", {"--end-pointer", "--version-info", "ProductName=Signed Product",
                                     "--version-info", "FileVersion=5.6.7.8", "--icon", dir_ / "three.ico",
                                     "--execution-level", "asInvoker", dir_ / "engine.exe", dir_ / "data.bin"}))
                .code,
            0);
  CliRun s = Shell("osslsigncode sign -certs " + Quote(cert) + " -key " + Quote(key) + " -h sha256 -n Identity -in " +
                   Quote(dir_ / "plain.exe") + " -out " + Quote(dir_ / "signed.exe"));
  ASSERT_EQ(s.code, 0) << s.out;
  CliRun v = Shell("osslsigncode verify -CAfile " + Quote(cert) + " -in " + Quote(dir_ / "signed.exe"));
  EXPECT_EQ(v.code, 0) << v.out;
  EXPECT_NE(v.out.find("Signature verification: ok"), std::string::npos) << v.out;
  // The checksum osslsigncode wrote is the one pack computes for a file.
  const std::string signed_bytes = Read(dir_ / "signed.exe");
  // The checksum the signer wrote must equal the long-way sum, the same rule CheckFile applies to
  // unsigned files.
  EXPECT_EQ(U32(signed_bytes, 256 + 24 + 64), ExpectedPeChecksum(signed_bytes));
  // The package reads through the end pointer, and LIEF still sees the identity.
  PackageContents pc;
  FileSource src(dir_ / "signed.exe");
  ASSERT_TRUE(ReadPackageContents(src, false, true, &pc)) << pc.error;
  EXPECT_TRUE(ChecksumAccepted(pc.computed_checksum, pc.trailer.PackageChecksum()));
  // Both payload files are listed, and the second reads back unchanged.
  ASSERT_EQ(pc.entries.size(), 2u);
  EXPECT_EQ(pc.entries[1].content, Read(dir_ / "data.bin"));
  const Seen got = ReadWithLief(dir_ / "signed.exe");
  // Exactly the two given strings, so signing kept the version resource intact.
  EXPECT_EQ(got.strings, (Strings{{"ProductName", "Signed Product"}, {"FileVersion", "5.6.7.8"}}));
}

}  // namespace
