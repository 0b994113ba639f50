/*
 * Reads the package appended to a setup executable through a ByteSource. PackageEnd finds where
 * the package stops, and ReadTrailer checks and copies the 74-byte trailer found there.
 * TGFileInfo::Load then walks the length-prefixed header blocks from PackageStart up to the
 * trailer. Accessors pick items out of the web and download blocks with SUB::Item, and pass token
 * items through Descramble, which falls back to a per-process number sequence. FileChecksum sums
 * the file's little-endian words without using the trailer reader.
 */
#include "package/pack_x.h"

#include <cstdlib>
#include <ctime>
#include <vector>

#include "ui/slang_id.h"
#include "ui/sub.h"

// An offset whose four bytes would run past byte 73 reads as 0, so 70 is the last offset that
// reads data.
uint32_t PackageTrailer::U32(size_t at) const {
  if (at + 4 > kTrailerSize) return 0;
  return uint32_t(b_[at]) | uint32_t(b_[at + 1]) << 8 | uint32_t(b_[at + 2]) << 16 |
         uint32_t(b_[at + 3]) << 24;
}

void PackageTrailer::SetU32(size_t at, uint32_t v) {
  if (at + 4 > kTrailerSize) return;
  for (int i = 0; i < 4; ++i) b_[at + i] = uint8_t(v >> (8 * i));
}

// Both checks use ReadExact, so a source shorter than 258 bytes is never taken for a PE file.
bool IsPeFile(ByteSource& src) {
  char mz[2], pe[2];
  return src.ReadExact(0, mz, 2) && src.ReadExact(256, pe, 2) && mz[0] == 'M' && mz[1] == 'Z' &&
         pe[0] == 'P' && pe[1] == 'E';
}

bool IsPeFile(const std::string& path) {
  FileSource f(path);
  return f.IsOpen() && IsPeFile(f);
}

int64_t ReadPackageEndPointer(ByteSource& src) {
  uint32_t high = 0, low = 0;
  if (!src.ReadU32(248, &high) || !src.ReadU32(252, &low)) return 0;
  // The halves are joined as unsigned and then cast, so a high word with its top bit set gives a
  // negative value, which PackageEnd treats like an absent pointer.
  return static_cast<int64_t>(uint64_t(high) << 32 | low);
}

int64_t PackageEnd(ByteSource& src) {
  const int64_t size = src.Size();
  if (IsPeFile(src)) {
    const int64_t e = ReadPackageEndPointer(src);
    // A zero or negative pointer falls through to the file size. A positive pointer past the end
    // gives -1, which ReadTrailer rejects as shorter than a trailer.
    if (e > 0) return e <= size ? e : -1;
  }
  return size;
}

bool ReadTrailer(ByteSource& src, PackageTrailer* trailer) {
  trailer->Clear();
  const int64_t end = PackageEnd(src);
  if (end < int64_t(kTrailerSize)) return false;
  uint32_t stored = 0;
  if (!src.ReadU32(end - 4, &stored)) return false;
  // Only a whole trailer is believed: a cut or damaged file would otherwise
  // hand its flags (agent, CD copy) to whatever bytes the length points at.
  const int64_t length = static_cast<int32_t>(stored);  // taken as signed
  // Example: a stored 0xFFFFFFFF becomes -1 and is rejected, while a stored 80 with end 1000 reads
  // the trailer from 920.
  if (length < int64_t(kTrailerSize) || length > end) return false;
  // Only 70 bytes are copied, so the length field stays zero until it is set to 74 below, and a
  // longer trailer gives just its first 70 bytes.
  if (!src.ReadExact(end - length, trailer->bytes(), kTrailerSize - 4) ||
      trailer->PackageMagic() != kPackageMagic || trailer->PackageStart() > end - length) {
    trailer->Clear();
    return false;
  }
  trailer->SetTrailerLength(kTrailerSize);
  // Load reads only the language and web blocks for version 2, so a zero version gets that layout.
  if (trailer->FormatVersion() == 0) trailer->SetFormatVersion(2);
  return true;
}

bool ReadTrailer(const std::string& path, PackageTrailer* trailer) {
  FileSource f(path);
  if (!f.IsOpen()) {
    trailer->Clear();
    return false;
  }
  return ReadTrailer(f, trailer);
}

uint32_t FileChecksum(ByteSource& src, uint32_t trailer_length) {
  const int64_t size = src.Size();
  if (size > kChecksumSizeLimit) return kNoChecksum;
  int64_t r = size;
  uint32_t low_end = 0;
  // The low half of the end pointer alone sets both where the sum stops and the 512-byte skip
  // below; the high half is not read.
  if (IsPeFile(src) && src.ReadU32(252, &low_end) && low_end != 0) r = low_end;
  r -= trailer_length;
  int64_t offset = 0;
  if (low_end != 0) {
    offset = 512;
    r -= 512;
  }
  uint32_t sum = 0;
  unsigned char block[4096];
  for (;;) {
    const size_t got = src.ReadAt(offset, block, sizeof block);
    offset += int64_t(got);
    // r counts down the bytes still to sum, and a word is added only while more than 4 remain.
    // Example: a 100-byte non-PE file with trailer length 74 starts at r = 26, adds the five words
    // at 0..19, and stops adding as r falls to 2.
    for (size_t i = 0; i + 4 <= got; i += 4) {
      r -= 4;
      if (r > 4)
        sum += uint32_t(block[i]) | uint32_t(block[i + 1]) << 8 | uint32_t(block[i + 2]) << 16 |
               uint32_t(block[i + 3]) << 24;
    }
    // Added after a block only when more than 4 bytes remain, so a file that ends inside its first
    // block gets no extra 1234.
    if (r > 4) sum += kNoChecksum;
    // A short read means the end was reached; a size that is an exact multiple of 4096 ends on the
    // empty read that follows.
    if (got < sizeof block) break;
  }
  return sum;
}

uint32_t FileChecksum(const std::string& path, uint32_t trailer_length) {
  FileSource f(path);
  return f.IsOpen() ? FileChecksum(f, trailer_length) : 0;
}

namespace {

// Numbers for fields that do not verify: a walk through 0..99998 with a step
// coprime to 99999 from a start seeded once per process, so the numbers
// look random, differ between runs and do not repeat within a run.
std::string NextFailureNumber() {
  // This state is shared by every call in the process, and the seed is taken on the first call
  // only.
  static bool seeded = false;
  static uint32_t value = 0;
  if (!seeded) {
    int local = 0;
    const uint64_t mix = uint64_t(std::time(nullptr)) * 2654435761u ^ uint64_t(std::clock()) ^
                         uint64_t(reinterpret_cast<uintptr_t>(&local)) ^
                         uint64_t(reinterpret_cast<uintptr_t>(&seeded)) >> 4;
    value = uint32_t(mix % 99999u);
    seeded = true;
  }
  value = (value + 7919u) % 99999u;
  return std::to_string(value);
}

int HexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// Each pair of characters becomes one byte, and an odd last character is ignored.
std::string Descramble(const std::string& text) {
  const size_t n = text.size() / 2;
  std::vector<unsigned char> d(n);
  for (size_t i = 0; i < n; ++i) {
    // Each character is shifted down by 50 before it is read as a hex digit; an invalid digit
    // turns the whole byte into 0xFF.
    const int hi = HexDigit(static_cast<unsigned char>(text[2 * i] - 50));
    const int lo = HexDigit(static_cast<unsigned char>(text[2 * i + 1] - 50));
    d[i] = (hi < 0 || lo < 0) ? 0xFF : static_cast<unsigned char>(hi << 4 | lo);
  }
  if (n > 4) {
    // 1-based positions in the comments: D[n-1] is the check byte.
    unsigned char sum = 0;
    // The byte sum, modulo 256, of every byte except the check byte d[n-2].
    for (size_t i = 0; i < n; ++i)
      if (i != n - 2) sum = static_cast<unsigned char>(sum + d[i]);
    if (sum == d[n - 2]) {
      // The key is taken before any XOR and applies to bytes 1..n-2, so d[1] and d[2] below are
      // already unmasked.
      const unsigned char k = d[0] ^ d[n - 1];
      for (size_t i = 1; i + 1 < n; ++i) d[i] ^= k;
      const int64_t start = int64_t(d[1]) + 3;  // D[D[2] + 4], 0-based
      // Example: n = 10, d[1] = 2 and d[2] = 1 give start 5 and length 3, that is bytes 5..7,
      // ending before the check byte.
      const int64_t len = int64_t(n) - d[1] - d[2] - 4;
      if (len >= 0 && start + len <= int64_t(n))
        return std::string(reinterpret_cast<const char*>(d.data()) + start, size_t(len));
    }
  }
  return NextFailureNumber();
}

// Example: a 4096-byte cluster gives 4 (256 << 4 = 4096), 511 gives 0, and any size from 65536 up
// gives 8.
int SpaceTableIndex(uint32_t cluster_size) {
  int index = 0;
  for (int i = 1; i < kSpaceTableSize; ++i)
    if (cluster_size >= (256u << i)) index = i;
  return index;
}

// A path with no separator is returned whole, and one that ends in a separator gives an empty
// string.
std::string PackFileNamePart(const std::string& path) {
  const size_t cut = path.find_last_of("\\/:");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

void TGFileInfo::Reset() {
  trailer_.Clear();
  language_block_.clear();
  web_block_.clear();
  download_block_.clear();
  damaged_ = false;
}

bool TGFileInfo::Load(const std::string& path) {
  FileSource f(path);
  if (!f.IsOpen()) {
    Reset();
    return false;
  }
  return Load(f);
}

// Every failure leaves the object reset, and damaged_ then tells a damaged package apart from an
// empty or unopened source.
bool TGFileInfo::Load(ByteSource& src) {
  Reset();
  if (!ReadTrailer(src, &trailer_)) {
    // An empty source has nothing to damage, so only a non-empty source is marked damaged here.
    damaged_ = src.Size() > 0;
    return false;
  }
  // The header blocks must lie between PackageStart and the trailer.
  const int64_t end = PackageEnd(src) - trailer_.TrailerLength();
  int64_t pos = trailer_.PackageStart();
  std::string* blocks[3] = {&language_block_, &web_block_, &download_block_};
  // ReadTrailer has already turned version 0 into 2, so only version 3 and later carry a download
  // block.
  const int count = trailer_.FormatVersion() >= 3 ? 3 : 2;
  for (int i = 0; i < count; ++i) {
    uint32_t len = 0;
    // The length is capped before the resize, so a bad length cannot force a huge allocation, and
    // every bound is checked against the start of the trailer.
    if (pos + 4 > end || !src.ReadU32(pos, &len) || len > kMaxHeaderBlock || pos + 4 + len > end) {
      Reset();
      damaged_ = true;
      return false;
    }
    blocks[i]->resize(len);
    if (len && !src.ReadExact(pos + 4, &(*blocks[i])[0], len)) {
      Reset();
      damaged_ = true;
      return false;
    }
    pos += 4 + int64_t(len);
  }
  // From here on, PackageStart points at the first file entry instead of the header blocks.
  trailer_.SetPackageStart(uint32_t(pos));
  return true;
}

std::string TGFileInfo::UpdateUrl() const { return SUB::Item(web_block_, 0); }
std::string TGFileInfo::InfoFileName() const { return PackFileNamePart(SUB::Item(web_block_, 1)); }

// Example: "setup.v2.exe" becomes "setup.original"; a name without a dot just gets the suffix.
std::string TGFileInfo::OriginalFileName() const {
  std::string name = InfoFileName();
  const size_t dot = name.find('.');
  if (dot != std::string::npos) name.erase(dot);
  return name + ".original";
}

std::string TGFileInfo::AgentFileName() const { return SUB::Item(web_block_, 2); }

std::string TGFileInfo::UpdateToken(bool descramble) const {
  const std::string item = SUB::Item(web_block_, 3);
  return descramble ? Descramble(item) : item;
}

// Any other text, including an absent item, reads as false.
bool TGFileInfo::HiddenSetup() const { return SUB::Item(web_block_, 4) == "1"; }
std::string TGFileInfo::PublisherKey() const { return SUB::Item(web_block_, 5); }
std::string TGFileInfo::SuccessExitCodes() const { return SUB::Item(web_block_, 6); }
std::string TGFileInfo::DownloadLocation() const { return SUB::Item(download_block_, 0); }
std::string TGFileInfo::DownloadFileName() const { return SUB::Item(download_block_, 1); }
bool TGFileInfo::AlwaysDownload() const { return SUB::Item(download_block_, 2) == "1"; }

std::string TGFileInfo::DownloadToken(bool descramble) const {
  const std::string item = SUB::Item(download_block_, 3);
  return descramble ? Descramble(item) : item;
}

std::string TGFileInfo::DownloadSize() const { return SUB::Item(download_block_, 4); }
std::string TGFileInfo::DownloadSha256() const { return SUB::Item(download_block_, 5); }

std::string TGFileInfo::LangString(const std::string& key, const std::string& def) const {
  return LangLookup(language_block_, key, def);
}
int TGFileInfo::LangCharset() const { return ::LangCharset(language_block_); }
int TGFileInfo::LangFontSize() const { return ::LangFontSize(language_block_); }
std::string TGFileInfo::LangFontName() const { return ::LangFontName(language_block_); }
