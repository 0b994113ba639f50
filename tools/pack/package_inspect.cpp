// Reading a package's entries back: the `list` and `extract` commands and
// the round-trip tests.
#include <zlib.h>

#include <cstring>

#include "package_writer.h"

#include "package/unpack.h"
#include "ui/sub.h"

namespace packwriter {

// Inflates one whole zlib stream, 64 KiB at a time, and fails as soon as the total would pass
// max_out. The check runs before each append, so out never holds more than max_out bytes. With
// max_out 100000, a second full chunk makes 131072, so the call fails at that point. Every failure
// path ends the zlib state before it returns.
bool Inflate(const std::string& in, uint64_t max_out, std::string* out, std::string* error) {
  z_stream z;
  std::memset(&z, 0, sizeof z);
  out->clear();
  if (inflateInit(&z) != Z_OK) {
    if (error) *error = "zlib: inflateInit failed";
    return false;
  }
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = uInt(in.size());
  char chunk[65536];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      if (error) {
        // Z_BUF_ERROR here means the input ran out before the stream's end marker was reached.
        if (rc == Z_BUF_ERROR) *error = "zlib: stream ends early";
        else *error = std::string("zlib: ") + (z.msg ? z.msg : zError(rc));
      }
      inflateEnd(&z);
      return false;
    }
    const size_t produced = sizeof chunk - z.avail_out;
    if (out->size() + produced > max_out) {
      if (error) *error = "inflated data exceeds " + std::to_string(max_out) + " bytes";
      inflateEnd(&z);
      return false;
    }
    out->append(chunk, produced);
  }
  inflateEnd(&z);
  return true;
}

// True for a name ending in a dot and three digits worth 2 or more, such as setup.exe.002. ".000"
// and ".001" give false, and so does a tail like ".0a2".
bool LooksLikeLaterDisk(const std::string& path) {
  if (path.size() < 4) return false;
  const std::string tail = path.substr(path.size() - 4);
  if (tail[0] != '.') return false;
  int n = 0;
  for (int i = 1; i < 4; ++i) {
    if (tail[i] < '0' || tail[i] > '9') return false;
    n = n * 10 + (tail[i] - '0');
  }
  return n >= 2;
}

namespace {

// Takes decimal digits only, ten at most. An empty string, any other character, or a value above
// 0xFFFFFFFF (for example "4294967296") gives 0, so 0 also stands for an unreadable field.
uint32_t ParseU32(const std::string& s) {
  if (s.empty() || s.size() > 10) return 0;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + uint64_t(c - '0');
  }
  return v > 0xFFFFFFFFull ? 0 : uint32_t(v);
}

}  // namespace

// Reads the trailer first, then the header blocks (first disk only), then walks the
// length-prefixed entries up to the stored trailer. It returns false only when the trailer or the
// header blocks fail. A problem inside the entry list sets out->error but still returns true with
// the entries read so far, so callers must check error as well as the result.
bool ReadPackageContents(ByteSource& src, bool later_disk, bool keep_content, PackageContents* out,
                         uint64_t max_inflated) {
  *out = PackageContents();
  out->later_disk = later_disk;
  out->file_size = src.Size();
  out->is_pe = IsPeFile(src);
  // Only a PE file has an end pointer; any other file reports 0.
  out->end_pointer = out->is_pe ? ReadPackageEndPointer(src) : 0;
  out->package_end = PackageEnd(src);
  if (!ReadTrailer(src, &out->trailer)) {
    out->error = out->package_end < 0
                     ? "the end pointer lies beyond the end of the file"
                     : "no package: no whole trailer (length out of range, magic missing or "
                       "package start behind the trailer)";
    return false;
  }
  out->trailer_ok = true;
  out->computed_checksum = FileChecksum(src, out->trailer.TrailerLength());
  int64_t pos = out->trailer.PackageStart();
  const int64_t end = out->package_end;
  // A later disk has no header blocks, so pos stays at the trailer's package start, where the
  // first entry begins.
  if (!later_disk) {
    out->info.Load(src);
    if (out->info.Damaged()) {
      out->error = "damaged package: a header block runs past the package end";
      return false;
    }
    pos = out->info.Trailer().PackageStart();
    // The setup counts FormatVersion entries as header blocks; PackX reads
    // three at most, so skip the rest the same way.
    for (int b = 3; b < out->trailer.FormatVersion(); ++b) {
      uint32_t n = 0;
      // Each extra block is a 4-byte length followed by its bytes. With FormatVersion 5, blocks 4
      // and 5 are skipped. A block that reaches into the trailer counts as damaged.
      if (!src.ReadU32(pos, &n) || pos + 4 + int64_t(n) > end - int64_t(out->trailer.TrailerLength())) {
        out->error = "damaged package: header block " + std::to_string(b + 1) + " runs past the package end";
        return false;
      }
      pos += 4 + int64_t(n);
    }
  }
  // Entries end where the stored trailer begins, as the extractor reads
  // them; the record keeps at most 74 bytes of a longer trailer.
  uint32_t stored = kTrailerSize;
  // If the last four bytes cannot be read, the stored length stays kTrailerSize.
  src.ReadU32(end - 4, &stored);
  const int64_t data_end = end - int64_t(stored);
  while (pos < data_end) {
    EntryInfo e;
    e.offset = pos;
    uint32_t raw = 0;
    if (!src.ReadU32(pos, &raw)) {
      out->error = "cannot read the entry length at offset " + std::to_string(pos);
      return true;
    }
    // The sign selects the encoding: positive means deflated, negative or zero means stored as is.
    // For example, 0xFFFFFF9C reads as -100, a stored entry of 100 bytes.
    e.stored_length = int32_t(raw);
    e.compressed = e.stored_length > 0;
    const int64_t n = e.stored_length < 0 ? -int64_t(e.stored_length) : int64_t(e.stored_length);
    e.data_size = uint32_t(n);
    if (pos + 4 + n > data_end) {
      out->error = "entry at offset " + std::to_string(pos) + ": length " + std::to_string(n) +
                   " runs past the trailer";
      return true;
    }
    std::string data(size_t(n), '\0');
    if (n && !src.ReadExact(pos + 4, &data[0], size_t(n))) {
      out->error = "cannot read the entry at offset " + std::to_string(pos);
      return true;
    }
    // pos moves on before decoding. An entry that fails to inflate is kept with its own error, and
    // the walk continues with the next entry.
    pos += 4 + n;
    std::string plain;
    if (e.compressed) {
      if (!Inflate(data, max_inflated, &plain, &e.error)) {
        out->entries.push_back(std::move(e));
        continue;
      }
    } else {
      plain.swap(data);
    }
    // Decoded data is the header, a NUL byte, then the file's bytes. Without a NUL, the header
    // stays empty and the entry has no name or date.
    const size_t nul = plain.find('\0');
    if (nul != std::string::npos) {
      e.header = plain.substr(0, nul);
      e.content_size = plain.size() - nul - 1;
      if (keep_content) e.content = plain.substr(nul + 1);
    }
    if (!e.header.empty()) {
      // The name field is split at its first '*': the text before it is the file name, and the
      // text after it is kept as run_args.
      e.is_run = e.header.find('*') != std::string::npos;
      e.name_field = SUB::Item(e.header, 0);
      const size_t star = e.name_field.find('*');
      e.name = e.name_field.substr(0, star);
      if (star != std::string::npos) e.run_args = e.name_field.substr(star + 1);
      e.dos_datetime = ParseU32(SUB::Item(e.header, 1));
    }
    out->entries.push_back(std::move(e));
  }
  return true;
}

// The checks run in this order and the first match wins. "../a" reports '..' rather than a folder
// part, and "C:x" reports the drive letter. A name that passes every check here is passed on to
// unpack's own name check.
std::string UnsafeNameReason(const std::string& name) {
  if (name.empty()) return "empty file name";
  if (name == "." || name == "..") return "not a file name";
  if (name.find(':') != std::string::npos) return "drive letter or ':' in the name";
  if (name[0] == '\\' || name[0] == '/') return "absolute path";
  size_t start = 0;
  for (;;) {
    // Each part between separators is tested on its own: "a/../b" is caught here, but "a..b" is
    // not.
    const size_t cut = name.find_first_of("\\/", start);
    const std::string part = name.substr(start, cut == std::string::npos ? std::string::npos : cut - start);
    if (part == "..") return "'..' in the name";
    if (cut == std::string::npos) break;
    start = cut + 1;
  }
  if (name.find_first_of("\\/") != std::string::npos)
    return "folder part in the name (the setup extracts into one folder)";
  // Whatever else the setup refuses (device names, control characters).
  return unpack::NameProblemText(unpack::EntryNameProblem(name));
}

}  // namespace packwriter
