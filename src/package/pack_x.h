// PackX: the package appended to the setup executable, and its reader.
//
// Layout of a setup file: the image ("MZ" at 0, "PE" at 256), bytes 248..255
// holding the package end pointer (high, low u32; 0 = the package ends at the
// end of the file), then the package: header blocks (u32 length + bytes each),
// file entries (signed u32 length + zlib stream or stored bytes), and the
// 74-byte trailer whose last u32 is its own length. Little-endian throughout.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>

#include "package/byte_source.h"

constexpr uint32_t kPackageMagic = 0x4A3B2C1D;
constexpr uint32_t kTrailerSize = 74;
// A PackageChecksum (or computed sum) of this value disables the check.
constexpr uint32_t kNoChecksum = 1234;
// Files longer than this are not summed: FileChecksum gives kNoChecksum.
constexpr int64_t kChecksumSizeLimit = 51200;
// Header blocks are short texts; a stored length above this marks damage.
constexpr uint32_t kMaxHeaderBlock = 16u << 20;
constexpr int kSpaceTableSize = 9;

// OptionBits (trailer byte 65).
enum PackageOption : uint8_t {
  kOptConfirmTempExtraction = 0x01,
  kOptIsMultiDisk = 0x02,
  kOptIsSpanCd = 0x04,
  kOptShowActivityBar = 0x08,
  kOptTraceOption = 0x10,
  // The author asked for a setup run without the cosmetic pauses (see
  // setup_pauses.h). Stubs that do not know the bit run with the pauses.
  kOptQuickStart = 0x20,
};

// The trailer exactly as stored: 74 bytes, read and written field by field.
class PackageTrailer {
 public:
  // Field offsets.
  enum : size_t {
    kReserved0 = 0, kFormatVersion = 1, kReserved2 = 2, kPackageStart = 4, kFileCount = 8,
    kPackageMagic = 12, kPackageChecksum = 16, kReserved20 = 20, kSpaceTable = 28,
    kReserved64 = 64, kOptionBits = 65, kIsWebSetup = 66, kConfirmDownload = 67,
    kCreatesAgent = 68, kIsAutoUpdateAgent = 69, kTrailerLength = 70,
  };

  PackageTrailer() { Clear(); }
  void Clear() { std::memset(b_, 0, sizeof b_); }
  uint8_t* bytes() { return b_; }
  const uint8_t* bytes() const { return b_; }
  std::string ToBytes() const { return std::string(reinterpret_cast<const char*>(b_), sizeof b_); }

  uint8_t Byte(size_t at) const { return at < kTrailerSize ? b_[at] : 0; }
  void SetByte(size_t at, uint8_t v) { if (at < kTrailerSize) b_[at] = v; }
  uint32_t U32(size_t at) const;
  void SetU32(size_t at, uint32_t v);

  uint8_t FormatVersion() const { return b_[kFormatVersion]; }
  void SetFormatVersion(uint8_t v) { b_[kFormatVersion] = v; }
  uint32_t PackageStart() const { return U32(kPackageStart); }
  void SetPackageStart(uint32_t v) { SetU32(kPackageStart, v); }
  uint32_t FileCount() const { return U32(kFileCount); }
  void SetFileCount(uint32_t v) { SetU32(kFileCount, v); }
  uint32_t PackageMagic() const { return U32(kPackageMagic); }
  void SetPackageMagic(uint32_t v) { SetU32(kPackageMagic, v); }
  uint32_t PackageChecksum() const { return U32(kPackageChecksum); }
  void SetPackageChecksum(uint32_t v) { SetU32(kPackageChecksum, v); }
  uint64_t Reserved20() const { return uint64_t(U32(kReserved20)) | uint64_t(U32(kReserved20 + 4)) << 32; }
  void SetReserved20(uint64_t v) { SetU32(kReserved20, uint32_t(v)); SetU32(kReserved20 + 4, uint32_t(v >> 32)); }
  // i in 0..8; others read 0 and are not written.
  uint32_t SpaceTable(int i) const { return i >= 0 && i < kSpaceTableSize ? U32(kSpaceTable + 4 * i) : 0; }
  void SetSpaceTable(int i, uint32_t v) { if (i >= 0 && i < kSpaceTableSize) SetU32(kSpaceTable + 4 * i, v); }
  uint8_t OptionBits() const { return b_[kOptionBits]; }
  void SetOptionBits(uint8_t v) { b_[kOptionBits] = v; }
  bool Option(uint8_t bit) const { return (b_[kOptionBits] & bit) != 0; }
  void SetOption(uint8_t bit, bool on) { b_[kOptionBits] = on ? (b_[kOptionBits] | bit) : (b_[kOptionBits] & ~bit); }
  uint8_t IsWebSetup() const { return b_[kIsWebSetup]; }
  uint8_t ConfirmDownload() const { return b_[kConfirmDownload]; }
  uint8_t CreatesAgent() const { return b_[kCreatesAgent]; }
  uint8_t IsAutoUpdateAgent() const { return b_[kIsAutoUpdateAgent]; }
  void SetIsWebSetup(uint8_t v) { b_[kIsWebSetup] = v; }
  void SetConfirmDownload(uint8_t v) { b_[kConfirmDownload] = v; }
  void SetCreatesAgent(uint8_t v) { b_[kCreatesAgent] = v; }
  void SetIsAutoUpdateAgent(uint8_t v) { b_[kIsAutoUpdateAgent] = v; }
  uint32_t TrailerLength() const { return U32(kTrailerLength); }
  void SetTrailerLength(uint32_t v) { SetU32(kTrailerLength, v); }

 private:
  uint8_t b_[kTrailerSize];
};

// "MZ" at 0 and "PE" at 256.
bool IsPeFile(ByteSource& src);
bool IsPeFile(const std::string& path);

// (u32 at 248) << 32 | (u32 at 252), as a signed value; 0 when unreadable.
int64_t ReadPackageEndPointer(ByteSource& src);

// Where the package ends: the end pointer of a PE file when it is > 0, else
// the end of the file. -1 when the pointer lies beyond the end of the file.
int64_t PackageEnd(ByteSource& src);

// Fills the record from the trailer at the package end (zero-filled first).
// Only a whole trailer is read: a stored length of at least 74 that stays
// inside the file, the package magic, and a PackageStart in front of the
// trailer. A longer trailer yields its first 70 bytes; TrailerLength reads
// 74 and a FormatVersion of 0 reads as 2. Returns false, with an all-zero
// record, for a missing file or a damaged package (no whole trailer, end
// pointer beyond the file): a cut file never lends its bytes as flags.
bool ReadTrailer(ByteSource& src, PackageTrailer* trailer);
bool ReadTrailer(const std::string& path, PackageTrailer* trailer);

// Sum of the 32-bit words in front of a trailer of the given length, plus
// 1234 per 4096-byte block; kNoChecksum for files over 51200 bytes. A PE
// file whose low end-pointer half (u32 at 252) is set is summed from 512 to
// that pointer. 0 for a file that cannot be opened.
uint32_t FileChecksum(ByteSource& src, uint32_t trailer_length);
uint32_t FileChecksum(const std::string& path, uint32_t trailer_length);
// True when the extractor accepts the file: sums equal, or either is 1234.
inline bool ChecksumAccepted(uint32_t computed, uint32_t stored) {
  return computed == stored || computed == kNoChecksum || stored == kNoChecksum;
}

// Plain text of a scrambled field; a decimal number in 0..99998 when the
// field does not verify. Failed fields never repeat a number within a process
// (for 99999 calls), so two bad tokens never compare equal.
std::string Descramble(const std::string& text);

// SpaceTable index for a cluster size: 0 under 512 bytes (or unknown, 0),
// else the largest i in 1..8 with cluster >= 256 * 2^i.
int SpaceTableIndex(uint32_t cluster_size);
inline uint32_t SpaceForCluster(const PackageTrailer& t, uint32_t cluster_size) {
  return t.SpaceTable(SpaceTableIndex(cluster_size));
}

// Reader of a package file: the trailer and the three header blocks. The
// file is read once at construction and not kept open.
class TGFileInfo {
 public:
  TGFileInfo() = default;
  explicit TGFileInfo(const std::string& path) { Load(path); }
  explicit TGFileInfo(ByteSource& src) { Load(src); }

  // Re-reads from a file or source; false (all zero, blocks empty) when the
  // file is missing or the package is damaged.
  bool Load(const std::string& path);
  bool Load(ByteSource& src);
  // The package was rejected as damaged: a file without a whole trailer
  // (see ReadTrailer), or a header block running past the package end.
  bool Damaged() const { return damaged_; }

  // The trailer as read; PackageStart points past the header blocks.
  const PackageTrailer& Trailer() const { return trailer_; }
  const std::string& LanguageBlock() const { return language_block_; }
  const std::string& WebBlock() const { return web_block_; }
  const std::string& DownloadBlock() const { return download_block_; }

  // Bytes needed on the folder's drive (first three characters, "C:\"), from
  // SpaceTable by the drive's cluster size. Windows build only.
  double SpaceRequired(const std::string& folder) const;

  bool ConfirmTempExtraction() const { return trailer_.Option(kOptConfirmTempExtraction); }
  bool IsMultiDisk() const { return trailer_.Option(kOptIsMultiDisk); }
  bool IsSpanCd() const { return trailer_.Option(kOptIsSpanCd); }
  bool ShowActivityBar() const { return trailer_.Option(kOptShowActivityBar); }
  bool TraceOption() const { return trailer_.Option(kOptTraceOption); }
  bool QuickStart() const { return trailer_.Option(kOptQuickStart); }
  bool IsWebSetup() const { return trailer_.IsWebSetup() != 0; }
  bool ConfirmDownload() const { return trailer_.ConfirmDownload() != 0; }
  bool CreatesAgent() const { return trailer_.CreatesAgent() != 0; }
  bool IsAutoUpdateAgent() const { return trailer_.IsAutoUpdateAgent() != 0; }

  // Web block: "|UpdateUrl|InfoFileName|AgentFileName|UpdateToken|HiddenSetup|".
  std::string UpdateUrl() const;
  std::string InfoFileName() const;      // file-name part of item 1
  std::string OriginalFileName() const;  // that name cut before its first ".", + ".original"
  std::string AgentFileName() const;
  std::string UpdateToken(bool descramble) const;
  bool HiddenSetup() const;              // item 4 is exactly "1"
  // Item 5, present only in packages whose publisher signs their updates:
  // the key every downloaded file's signature must verify with.
  std::string PublisherKey() const;
  // Item 6: the engine exit codes that count a run as completed besides the
  // removed completion atom (for an engine that cannot remove it), as
  // written by the package writer ("0" or "0,3010"); empty: the atom only.
  std::string SuccessExitCodes() const;
  // Download block: "|DownloadLocation|DownloadFileName|AlwaysDownload|DownloadToken|DownloadSize|".
  std::string DownloadLocation() const;
  std::string DownloadFileName() const;
  bool AlwaysDownload() const;           // item 2 is exactly "1"
  std::string DownloadToken(bool descramble) const;
  std::string DownloadSize() const;
  // Item 5: the SHA-256 (hex) of the one setup file this web setup takes;
  // empty when it was built without it.
  std::string DownloadSha256() const;

  // Language texts of the selected language section.
  std::string LangString(const std::string& key, const std::string& def) const;
  int LangCharset() const;   // "Charset", 0 when missing or no number
  int LangFontSize() const;  // "FontSize", 8 when missing or no number
  std::string LangFontName() const;  // "FontName", "Tahoma"

 private:
  void Reset();

  PackageTrailer trailer_;
  std::string language_block_;
  std::string web_block_;
  std::string download_block_;
  bool damaged_ = false;
};

// File-name part of a path (after the last '\', '/' or ':').
std::string PackFileNamePart(const std::string& path);
