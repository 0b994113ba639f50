// The package reader on arbitrary bytes: end pointer, trailer, header blocks,
// checksum and every accessor of TGFileInfo, plus the image layout check and
// the post-link header move (they read the same first bytes).
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "package/byte_source.h"
#include "package/pack_x.h"
#include "package/pe_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  MemorySource src(bytes);
  // The size is held as a signed 64-bit number so it compares directly with PackageEnd's signed
  // result; a negative end passes this first check and is rejected only at 402, when a trailer was
  // accepted.
  const int64_t real = int64_t(size);

  IsPeFile(src);
  ReadPackageEndPointer(src);
  const int64_t end = PackageEnd(src);
  FUZZ_CHECK(end <= real, "package end beyond the input");

  PackageTrailer t;
  const bool whole = ReadTrailer(src, &t);
  if (whole) {
    FUZZ_CHECK(end >= 0, "a trailer read from a package ending outside its file");
    FUZZ_CHECK(t.PackageMagic() == kPackageMagic, "trailer without the magic accepted");
    FUZZ_CHECK(t.TrailerLength() >= kTrailerSize, "short trailer accepted");
    FUZZ_CHECK(int64_t(t.PackageStart()) <= end - int64_t(kTrailerSize), "PackageStart behind the trailer");
  } else {
    // A default-built trailer is the reference: a refused read must leave `t` byte-for-byte as
    // constructed, so the checksum and cluster calls below run on those fields rather than on
    // half-read input.
    const PackageTrailer zero;
    FUZZ_CHECK(t.ToBytes() == zero.ToBytes(), "a refused trailer lends its bytes");
  }
  // Checksummed once with the trailer's claimed length and once with the real size; either may
  // exceed or equal the input.
  FileChecksum(src, t.TrailerLength());
  FileChecksum(src, uint32_t(size));
  // Cluster sizes include 0 and the largest 32-bit value besides common sizes, each applied to the
  // trailer whether or not it was accepted.
  for (uint32_t cluster : {0u, 511u, 512u, 4096u, 65536u, 0xFFFFFFFFu}) SpaceForCluster(t, cluster);

  TGFileInfo info(src);
  // An empty input is excused, since it can be neither whole nor reported damaged.
  FUZZ_CHECK(info.Damaged() || whole || size == 0, "no trailer, yet not damaged");
  const size_t blocks =
      info.LanguageBlock().size() + info.WebBlock().size() + info.DownloadBlock().size();
  FUZZ_CHECK(blocks <= size, "header blocks larger than the package");
  // Damage must clear every header block, so the three sizes sum to 0.
  if (info.Damaged()) FUZZ_CHECK(blocks == 0, "a damaged package keeps header blocks");

  info.ConfirmTempExtraction();
  info.IsMultiDisk();
  info.IsSpanCd();
  info.ShowActivityBar();
  info.TraceOption();
  info.IsWebSetup();
  info.ConfirmDownload();
  info.CreatesAgent();
  info.IsAutoUpdateAgent();
  info.UpdateUrl();
  info.InfoFileName();
  info.OriginalFileName();
  info.AgentFileName();
  info.UpdateToken(false);
  info.UpdateToken(true);
  info.HiddenSetup();
  info.DownloadLocation();
  info.DownloadFileName();
  info.AlwaysDownload();
  info.DownloadToken(false);
  info.DownloadToken(true);
  info.DownloadSize();
  info.LangString("s1", "def");
  info.LangString("", "");
  info.LangCharset();
  info.LangFontSize();
  info.LangFontName();
  PackFileNamePart(bytes);
  Descramble(bytes);

  // The image layout: the stub's own first bytes and the post-link move.
  pe::HasStubLayout(bytes);
  // The move runs on a copy, so a refusal can be checked against the untouched input and success
  // against the original size.
  std::string image = bytes;
  std::string error;
  if (pe::MoveHeaderTo256(image, &error)) {
    FUZZ_CHECK(image.size() == size, "the header move changed the image size");
    FUZZ_CHECK(pe::HasStubLayout(image), "moved header without the stub layout");
  } else {
    FUZZ_CHECK(image == bytes, "a refused image was changed");
  }
  return 0;
}
