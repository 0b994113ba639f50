/*
 * Builds package bytes from a PackageSpec. Prepare checks the spec, encodes the header blocks and
 * every entry (in memory, or streamed through a spill file when the entry comes from a source
 * file) and settles the space table. A FilePlan then names the prefix and the range of entries for
 * each output file. Assemble writes the prefix, the entries, the trailer, the end pointer, any
 * appended data and the checksums into an Output, which is either a string or a file. Prepare must
 * come first, because plans and Assemble index into its encoded entries and read its spill file.
 */
#include "package_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "package/pe_resources.h"
#include "sys/inireg.h"
#include "ui/sub.h"

namespace packwriter {
namespace {

void SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

// Little-endian: 0x12345678 appends the bytes 78 56 34 12. Entry lengths and header-block lengths
// use this byte order.
void AppendU32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(char(v >> (8 * i)));
}

// Overwrites four bytes already present at at; the string must hold at least at + 4 bytes.
void PutU32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = char(v >> (8 * i));
}

// Trims only spaces and tabs; other whitespace stays.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

// 0x01 and 0x02 separate the parts of a language block (see EncodeLanguageBlock), so no name, key
// or value may contain them.
bool HasListBytes(const std::string& s) {
  return s.find('\x01') != std::string::npos || s.find('\x02') != std::string::npos;
}

// A zero state would stay zero forever. Scramble never passes zero, because its state is odd after
// the seeding loop.
uint32_t NextRandom(uint32_t& state) {
  // xorshift32: padding only has to look irregular.
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

// The output buffer is sized by deflateBound, so a single Z_FINISH call must finish the stream;
// any other result is a failure.
bool Deflate(const std::string& in, int level, std::string* out, std::string* error) {
  z_stream z;
  std::memset(&z, 0, sizeof z);
  if (deflateInit(&z, level) != Z_OK) {
    SetError(error, std::string("zlib: ") + (z.msg ? z.msg : "deflateInit failed"));
    return false;
  }
  out->clear();
  const uLong bound = deflateBound(&z, uLong(in.size()));
  out->resize(bound);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = uInt(in.size());
  z.next_out = reinterpret_cast<Bytef*>(&(*out)[0]);
  z.avail_out = uInt(out->size());
  const int rc = deflate(&z, Z_FINISH);
  const uLong produced = z.total_out;
  deflateEnd(&z);
  if (rc != Z_STREAM_END) {
    SetError(error, "zlib: deflate did not finish");
    return false;
  }
  out->resize(produced);
  return true;
}

// Caps at 0xFFFFFFFF; a space-table total of 5 GiB is stored as 0xFFFFFFFF.
uint32_t Saturate(uint64_t v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(v); }

// The trailer as stored for a given length (see PackageSpec::trailer_length).
std::string TrailerBytes(const PackageTrailer& t, uint32_t length) {
  std::string rec = t.ToBytes();
  std::string out;
  // A length of kTrailerSize or more keeps the record's first kTrailerSize − 4 bytes and pads with
  // zeros. A shorter length keeps only the leading length − 4 bytes. In both cases the last four
  // bytes hold the length, so a length of 4 stores only that field.
  if (length >= kTrailerSize) {
    out = rec.substr(0, kTrailerSize - 4) + std::string(length - kTrailerSize, '\0');
  } else {
    out = rec.substr(0, length - 4);
  }
  AppendU32(out, length);
  return out;
}

// Reading and writing at 64-bit offsets.
bool Seek(std::FILE* f, uint64_t at) {
#ifdef _WIN32
  return _fseeki64(f, int64_t(at), SEEK_SET) == 0;
#else
  return fseeko(f, off_t(at), SEEK_SET) == 0;
#endif
}

// 1 MiB, used for reading and copying; the deflate output buffer in EncodeSourceEntry is a quarter
// of it.
constexpr size_t kChunk = size_t(1) << 20;

// Encoded entries too large to keep in memory wait here until the package
// is assembled: a file beside the output (or the system's temporary file
// when there is none), removed again.
class Spill {
 public:
  Spill() = default;
  Spill(const Spill&) = delete;
  Spill& operator=(const Spill&) = delete;
  ~Spill() {
    if (f_) std::fclose(f_);
    if (!path_.empty()) std::remove(path_.c_str());
  }
  // Opens the file on the first call and returns the same file afterwards. With no near path, the
  // anonymous tmpfile is used, and it needs no path to remove.
  std::FILE* Get(const std::string& near, std::string* error) {
    if (f_) return f_;
    if (near.empty()) {
      f_ = std::tmpfile();
    } else {
      path_ = near + ".pack-entries";
      f_ = std::fopen(path_.c_str(), "w+b");
      // Clearing the path keeps the destructor from deleting a file at that name that this object
      // never created.
      if (!f_) path_.clear();
    }
    if (!f_)
      SetError(error, (near.empty() ? std::string("a temporary file") : near + ".pack-entries") +
                          ": cannot create: " + std::strerror(errno));
    return f_;
  }
  std::FILE* file() const { return f_; }
  // Advanced only past an entry's final size. Leftover bytes from a longer, abandoned deflate
  // attempt lie beyond it and are overwritten by the next entry.
  uint64_t end = 0;  // where the next entry goes

 private:
  std::FILE* f_ = nullptr;
  std::string path_;
};

// Holds one entry, length prefix included, either as bytes in memory or as a range in the spill
// file. Size() gives the packed size in both cases.
struct Encoded {
  std::string bytes;        // in memory, or
  bool spilled = false;     // in the spill file at [at, at + size)
  uint64_t at = 0, size = 0;
  uint64_t Size() const { return spilled ? size : bytes.size(); }
};

// Prepare's result, read by the disk planner and by Assemble. spill must outlive every CopyEncoded
// call, because spilled entries are copied from it.
struct Prepared {
  std::string headers;               // header blocks, encoded
  std::vector<Encoded> encoded;      // entries, encoded
  std::vector<uint32_t> space;
  int format_version = 2;
  Spill spill;
};

// Hands the build's progress to the caller's callback.
struct Reporter {
  const PackageSpec& spec;
  BuildProgress state;
  // Called at the start of each entry, and once more with the entry count when all are done.
  // Bytes() adds to bytes_done after every chunk read.
  void Entry(size_t i, const std::string& name) {
    state.entry = i;
    state.name = name;
    if (spec.progress) spec.progress(state);
  }
  void Bytes(uint64_t n) {
    state.bytes_done += n;
    if (spec.progress) spec.progress(state);
  }
};

// The entry's content from its source file into `sink`, chunk by chunk;
// false when the file cannot be read to the size it had.
bool ReadSource(const EntrySpec& entry, const std::function<bool(const char*, size_t)>& sink,
                Reporter* reporter, std::string* error) {
  // Reads exactly source_size bytes from source_offset. A file that has shrunk since it was added
  // ends with a short read, which is reported as "shorter than when it was added". When the sink
  // refuses a chunk, the call returns at once and leaves the sink's own error.
  std::FILE* f = std::fopen(entry.source_path.c_str(), "rb");
  if (!f) {
    SetError(error, entry.source_path + ": cannot open: " + std::strerror(errno));
    return false;
  }
  std::string buf(kChunk, '\0');
  uint64_t left = entry.source_size;
  bool ok = Seek(f, entry.source_offset);
  while (ok && left > 0) {
    const size_t want = size_t(std::min<uint64_t>(left, buf.size()));
    const size_t got = std::fread(&buf[0], 1, want, f);
    if (got != want) {
      ok = false;
      break;
    }
    left -= got;
    if (!sink(buf.data(), got)) {
      std::fclose(f);
      return false;  // the sink set the error
    }
    if (reporter) reporter->Bytes(got);
  }
  const bool read_error = std::ferror(f) != 0;
  std::fclose(f);
  if (!ok) {
    SetError(error, entry.source_path + (read_error ? ": read error" : ": shorter than when it was added"));
    return false;
  }
  return true;
}

bool SpillWrite(std::FILE* f, const char* p, size_t n, std::string* error) {
  if (std::fwrite(p, 1, n, f) == n) return true;
  SetError(error, std::string("cannot write the packed entries: ") + std::strerror(errno));
  return false;
}

// Uses the custom header if one is given, otherwise "|name|datetime|". A NUL byte is always
// appended, which separates the header from the content. Name a.txt with datetime 0 gives
// "|a.txt|0|" followed by NUL.
std::string EntryHeader(const EntrySpec& entry) {
  return (entry.header ? *entry.header : "|" + entry.name + "|" + std::to_string(entry.dos_datetime) + "|") +
         std::string(1, '\0');
}

// A source entry encoded into the spill file: deflated while it is read,
// and written again as it is when that came out no smaller.
bool EncodeSourceEntry(const EntrySpec& entry, Spill& spill, const std::string& near, Encoded* out,
                       Reporter* reporter, std::string* error) {
  std::FILE* f = spill.Get(near, error);
  if (!f) return false;
  const std::string header = EntryHeader(entry);
  // The 4-byte length slot at start is left empty and filled last, once the packed size is known.
  const uint64_t start = spill.end;
  const uint64_t plain_size = header.size() + entry.source_size;
  uint64_t data_size = 0;
  bool compress = entry.compress;
  if (compress) {
    if (entry.level < -1 || entry.level > 9) {
      SetError(error, "compression level must be 0..9");
      return false;
    }
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (deflateInit(&z, entry.level) != Z_OK) {
      SetError(error, "zlib: deflateInit failed");
      return false;
    }
    std::string obuf(kChunk / 4, '\0');
    bool ok = Seek(f, start + 4);
    // Pushes one piece of input through deflate and writes whatever it produced. It loops while
    // the output buffer came back full, and on Z_FINISH until the stream ends.
    const auto feed = [&](const char* p, size_t n, int flush) {
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p));
      z.avail_in = uInt(n);
      int rc;
      do {
        z.next_out = reinterpret_cast<Bytef*>(&obuf[0]);
        z.avail_out = uInt(obuf.size());
        rc = deflate(&z, flush);
        if (rc == Z_STREAM_ERROR) return false;
        const size_t made = obuf.size() - z.avail_out;
        if (!SpillWrite(f, obuf.data(), made, error)) return false;
      } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
      return true;
    };
    ok = ok && feed(header.data(), header.size(), Z_NO_FLUSH) &&
         ReadSource(entry, [&](const char* p, size_t n) { return feed(p, n, Z_NO_FLUSH); }, reporter, error) &&
         feed(nullptr, 0, Z_FINISH);
    data_size = z.total_out;
    deflateEnd(&z);
    if (!ok) {
      if (error && error->empty()) SetError(error, "zlib: deflate failed on " + entry.name);
      return false;
    }
    // Plain size counts the header too, so a 100-byte file with a 10-byte header compressed to 110
    // bytes or more is stored instead.
    if (entry.store_if_larger && data_size >= plain_size) compress = false;
  }
  if (!compress) {
    // The stored copy overwrites the deflated attempt from start + 4. When the entry was
    // compressed first, the reporter is passed as null, so its bytes are not counted twice.
    if (!Seek(f, start + 4) || !SpillWrite(f, header.data(), header.size(), error) ||
        !ReadSource(entry, [&](const char* p, size_t n) { return SpillWrite(f, p, n, error); },
                    entry.compress ? nullptr : reporter, error))
      return false;
    data_size = plain_size;
  }
  // The length must fit a positive int32, because its sign carries the encoding.
  if (data_size > 0x7FFFFFFFu) {
    SetError(error, "entry \"" + entry.name + "\" is larger than 2 GiB once packed; split it");
    return false;
  }
  std::string length;
  // Same sign rule as EncodeEntry: positive means deflated, negative means stored.
  AppendU32(length, compress ? uint32_t(data_size) : uint32_t(-int32_t(data_size)));
  if (!Seek(f, start) || !SpillWrite(f, length.data(), 4, error)) return false;
  out->spilled = true;
  out->at = start;
  out->size = 4 + data_size;
  spill.end = start + out->size;
  return true;
}

// Checks the spec, then encodes the header blocks, every entry and the space table into p. near is
// the output path that spill files are placed beside; it is empty for in-memory builds.
bool Prepare(const PackageSpec& spec, const std::string& near, Prepared* p, std::string* error) {
  // The trailer's last four bytes are its length field, so no trailer can be shorter than 4 bytes.
  if (spec.trailer_length < 4) {
    SetError(error, "trailer length must be at least 4");
    return false;
  }
  if (spec.set_end_pointer) {
    MemorySource s(spec.stub);
    if (!IsPeFile(s)) {
      SetError(error, "the end pointer needs a stub image with \"MZ\" at 0 and \"PE\" at 256");
      return false;
    }
  }
  const bool has_download = spec.download.has_value() || spec.raw_download_block.has_value();
  // A negative format_version selects the default: 3 when there is a download block, else 2.
  int fv = spec.format_version < 0 ? (has_download ? 3 : 2) : spec.format_version;
  if (fv > 255) {
    SetError(error, "FormatVersion must be 0..255");
    return false;
  }
  if (has_download && fv < 3) {
    SetError(error, "a download block needs FormatVersion 3 or more");
    return false;
  }
  p->format_version = fv;
  std::string web, dl;
  if (spec.raw_web_block) {
    web = *spec.raw_web_block;
  } else if (!EncodeWebBlock(spec.web, &web, error)) {
    return false;
  }
  if (spec.raw_download_block) {
    dl = *spec.raw_download_block;
  } else if (spec.download && !EncodeDownloadBlock(*spec.download, &dl, error)) {
    return false;
  }
  // At least two blocks (language and web) are written. The download block goes in the third, and
  // empty blocks fill the rest: FormatVersion 5 writes language, web, download, empty, empty, each
  // behind its 4-byte length.
  const int blocks = fv < 2 ? 2 : fv;
  std::vector<const std::string*> list = {&spec.language_block, &web};
  const std::string empty;
  for (int i = 2; i < blocks; ++i) list.push_back(i == 2 ? &dl : &empty);
  p->headers.clear();
  for (const std::string* b : list) {
    if (b->size() > kMaxHeaderBlock) {
      SetError(error, "a header block is larger than 16 MiB");
      return false;
    }
    AppendU32(p->headers, uint32_t(b->size()));
    p->headers += *b;
  }
  p->encoded.clear();
  Reporter reporter{spec, {}};
  reporter.state.entries = spec.entries.size();
  for (const auto& e : spec.entries) reporter.state.bytes_total += ContentSize(e);
  BuildStats stats;
  for (size_t i = 0; i < spec.entries.size(); ++i) {
    const EntrySpec& entry = spec.entries[i];
    reporter.Entry(i, entry.name);
    Encoded e;
    // Source-backed entries stream through the spill file, so a large file never sits in memory
    // whole. Everything else is encoded in memory.
    if (!entry.source_path.empty() && !entry.raw_payload) {
      if (!entry.header && (entry.name.find('|') != std::string::npos || entry.name.empty())) {
        SetError(error, "entry name \"" + entry.name + "\" is empty or contains '|'");
        return false;
      }
      if (!EncodeSourceEntry(entry, p->spill, near, &e, &reporter, error)) return false;
    } else {
      if (!EncodeEntry(entry, &e.bytes, error)) return false;
      reporter.Bytes(ContentSize(entry));
    }
    uint32_t length = 0;
    if (e.spilled) {
      unsigned char b[4] = {};
      // Reading the length back moves the spill file's position. EncodeSourceEntry seeks before
      // every write, so the next entry still goes to spill.end.
      if (!Seek(p->spill.file(), e.at) || std::fread(b, 1, 4, p->spill.file()) != 4) {
        SetError(error, "cannot read the packed entries back");
        return false;
      }
      length = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    } else if (e.bytes.size() >= 4) {
      length = uint32_t(uint8_t(e.bytes[0])) | uint32_t(uint8_t(e.bytes[1])) << 8 |
               uint32_t(uint8_t(e.bytes[2])) << 16 | uint32_t(uint8_t(e.bytes[3])) << 24;
    }
    // A negative length marks an entry stored without compression.
    stats.stored_entries += int32_t(length) < 0;
    stats.packed_bytes += e.Size();
    stats.content_bytes += ContentSize(entry);
    p->encoded.push_back(std::move(e));
  }
  stats.entries = spec.entries.size();
  reporter.Entry(spec.entries.size(), "");
  if (spec.stats) *spec.stats = stats;
  if (spec.space_table) {
    if (spec.space_table->size() != kSpaceTableSize) {
      SetError(error, "the space table needs 9 values");
      return false;
    }
    p->space = *spec.space_table;
  } else {
    // The agent counts as one more file, sized as the stub plus the header blocks plus a full
    // trailer.
    const bool agent = spec.creates_agent && !spec.web.agent_file_name.empty();
    const uint64_t agent_size =
        agent ? spec.stub.size() + p->headers.size() + kTrailerSize : 0;
    p->space = ComputeSpaceTable(spec.entries, agent_size);
  }
  return true;
}

// One output file: prefix bytes, then the encoded entries [first, last), then a trailer built from
// these fields.
struct FilePlan {
  std::string prefix;          // stub + header blocks (empty on later disks)
  size_t first = 0, last = 0;  // entries [first, last)
  uint8_t options = 0;
  uint32_t package_start = 0;  // the first header block, or the first entry on later disks
  uint32_t file_count = 0;
  bool first_file = false;     // gets end pointer and appended data
};

// Where a package is written: a string, or a file written in order and
// patched at a few places; both read back for the checksums.
class Output : public ByteSource {
 public:
  virtual bool Append(const char* p, size_t n) = 0;
  virtual bool PutU32(uint64_t at, uint32_t v) = 0;
  bool Append(const std::string& s) { return Append(s.data(), s.size()); }
};

// Each read builds a MemorySource over the current string, so reads always see everything appended
// or patched so far.
class StringOutput : public Output {
 public:
  explicit StringOutput(std::string* s) : s_(s) {}
  int64_t Size() const override { return int64_t(s_->size()); }
  size_t ReadAt(int64_t offset, void* buf, size_t n) override { return MemorySource(*s_).ReadAt(offset, buf, n); }
  bool Append(const char* p, size_t n) override {
    s_->append(p, n);
    return true;
  }
  bool PutU32(uint64_t at, uint32_t v) override {
    ::packwriter::PutU32(*s_, size_t(at), v);
    return true;
  }

 private:
  std::string* s_;
};

// Writes in order and patches earlier bytes. at_end_ records whether the stdio position sits at
// the end of the data. Reads and patches move that position, so the next Append seeks back to
// size_ first. Flushing before each switch between reading and writing is what C stdio requires of
// update streams.
class FileOutput : public Output {
 public:
  FileOutput() = default;
  FileOutput(const FileOutput&) = delete;
  FileOutput& operator=(const FileOutput&) = delete;
  ~FileOutput() override {
    if (f_) std::fclose(f_);
  }
  bool Create(const std::string& path) {
    f_ = std::fopen(path.c_str(), "w+b");
    return f_ != nullptr;
  }
  bool Close() {
    const bool ok = f_ && !failed_ && std::fclose(f_) == 0;
    f_ = nullptr;
    return ok;
  }
  int64_t Size() const override { return int64_t(size_); }
  size_t ReadAt(int64_t offset, void* buf, size_t n) override {
    // Reads are clipped to size_, so a read can return fewer bytes than n; an offset at or beyond
    // the end returns 0.
    if (offset < 0 || uint64_t(offset) >= size_ || !f_) return 0;
    at_end_ = false;
    if (std::fflush(f_) != 0 || !Seek(f_, uint64_t(offset))) return 0;
    return std::fread(buf, 1, size_t(std::min<uint64_t>(n, size_ - uint64_t(offset))), f_);
  }
  bool Append(const char* p, size_t n) override {
    if (!at_end_) {
      if (std::fflush(f_) != 0 || !Seek(f_, size_)) return Failed();
      at_end_ = true;
    }
    if (std::fwrite(p, 1, n, f_) != n) return Failed();
    size_ += n;
    return true;
  }
  bool PutU32(uint64_t at, uint32_t v) override {
    std::string b;
    AppendU32(b, v);
    at_end_ = false;
    // A failed patch sets failed_ as well, so Close reports failure even when fclose succeeds.
    return (std::fflush(f_) == 0 && Seek(f_, at) && std::fwrite(b.data(), 1, 4, f_) == 4) || Failed();
  }

 private:
  bool Failed() {
    failed_ = true;
    return false;
  }
  std::FILE* f_ = nullptr;
  uint64_t size_ = 0;
  bool at_end_ = true, failed_ = false;
};

// A spilled entry is copied in 1 MiB pieces from its spill range; an in-memory entry is appended
// whole.
bool CopyEncoded(const Prepared& p, const Encoded& e, Output& out, std::string* error) {
  if (!e.spilled) return out.Append(e.bytes) || (SetError(error, "write failed"), false);
  std::string buf(kChunk, '\0');
  for (uint64_t done = 0; done < e.size;) {
    const size_t n = size_t(std::min<uint64_t>(buf.size(), e.size - done));
    if (!Seek(p.spill.file(), e.at + done) || std::fread(&buf[0], 1, n, p.spill.file()) != n) {
      SetError(error, "cannot read the packed entries back");
      return false;
    }
    if (!out.Append(buf.data(), n)) {
      SetError(error, std::string("write failed: ") + std::strerror(errno));
      return false;
    }
    done += n;
  }
  return true;
}

// The image checksum of everything written, read back in pieces (see
// peres::PeChecksum); false when it holds no PE image.
bool StreamPeChecksum(Output& out, uint64_t* field, uint32_t* checksum) {
  // The PE checksum: little-endian 16-bit words summed with their carries folded back in, the
  // 4-byte checksum field skipped, and the file size added at the end. ChecksumOffset, read from
  // the first 4096 bytes, returns 0 when the data holds no PE image.
  const uint64_t size = uint64_t(out.Size());
  std::string head(size_t(std::min<uint64_t>(size, 4096)), '\0');
  if (!out.ReadExact(0, &head[0], head.size())) return false;
  *field = peres::ChecksumOffset(head);
  if (*field == 0) return false;
  uint64_t sum = 0;
  std::string buf(kChunk, '\0');  // even, so words never straddle two reads
  for (uint64_t at = 0; at < size;) {
    const size_t n = size_t(std::min<uint64_t>(buf.size(), size - at));
    if (!out.ReadExact(int64_t(at), &buf[0], n)) return false;
    for (size_t i = 0; i + 1 < n; i += 2) {
      const uint64_t pos = at + i;
      if (pos >= *field && pos < *field + 4) continue;
      sum += uint8_t(buf[i]) | uint32_t(uint8_t(buf[i + 1])) << 8;
      sum = (sum & 0xFFFF) + (sum >> 16);
    }
    // Only the last piece can have an odd length, because every earlier piece is a full,
    // even-sized buffer. The final odd byte counts as a word with a zero high byte.
    if (n & 1) {
      sum += uint8_t(buf[n - 1]);
      sum = (sum & 0xFFFF) + (sum >> 16);
    }
    at += n;
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  *checksum = uint32_t(sum + size);
  return true;
}

// Write order matters. The trailer follows the entries. The end pointer is set next, because both
// checksums cover it. Appended data follows, and then the package checksum. The PE checksum comes
// last, because it covers every other byte.
bool Assemble(const PackageSpec& spec, const Prepared& p, const FilePlan& plan, Output& out,
              std::string* error) {
  const auto failed = [&]() {
    SetError(error, std::string("write failed: ") + std::strerror(errno));
    return false;
  };
  if (!out.Append(plan.prefix)) return failed();
  for (size_t i = plan.first; i < plan.last; ++i)
    if (!CopyEncoded(p, p.encoded[i], out, error)) return false;
  PackageTrailer t;
  t.SetByte(PackageTrailer::kReserved0, spec.reserved0);
  t.SetFormatVersion(uint8_t(p.format_version));
  t.SetPackageStart(plan.package_start);
  t.SetFileCount(spec.file_count ? *spec.file_count : plan.file_count);
  t.SetPackageMagic(spec.magic);
  t.SetReserved20(spec.reserved20);
  for (int i = 0; i < kSpaceTableSize; ++i) t.SetSpaceTable(i, p.space[i]);
  t.SetByte(PackageTrailer::kReserved64, spec.reserved64);
  t.SetOptionBits(plan.options);
  t.SetIsWebSetup(spec.is_web_setup);
  t.SetConfirmDownload(spec.confirm_download);
  t.SetCreatesAgent(spec.creates_agent);
  t.SetIsAutoUpdateAgent(spec.is_auto_update_agent);
  t.SetTrailerLength(spec.trailer_length);
  // Recorded so the package checksum can later be patched into the trailer in place.
  const uint64_t trailer_at = uint64_t(out.Size());
  if (!out.Append(TrailerBytes(t, spec.trailer_length))) return failed();
  // The end pointer first: the checksums cover it.
  const bool is_pe = IsPeFile(out);
  if (is_pe) {
    // The end pointer is the file size right after the trailer, so it marks the package's end
    // ahead of any appended data. Files other than the first, or builds without set_end_pointer,
    // get zero at 248 (high word) and 252 (low word).
    const uint64_t end = plan.first_file && spec.set_end_pointer ? uint64_t(out.Size()) : 0;
    if (!out.PutU32(248, uint32_t(end >> 32)) || !out.PutU32(252, uint32_t(end))) return failed();
  }
  if (plan.first_file && !out.Append(spec.append_data)) return failed();
  // Only trailers of 20 bytes or more get a checksum written.
  if (spec.trailer_length >= 20) {
    const uint32_t sum = spec.checksum ? *spec.checksum
                                       : FileChecksum(out, std::min<uint32_t>(spec.trailer_length, kTrailerSize));
    if (!out.PutU32(trailer_at + PackageTrailer::kPackageChecksum, sum)) return failed();
  }
  if (spec.write_pe_checksum && is_pe) {
    // Only where the package checksum does not cover the header (a larger
    // file, or one with the end pointer): there the field stays zero.
    uint32_t end_low = 0;
    // Only the end pointer's low word at 252 is tested; a non-zero value means the end pointer was
    // set.
    const bool header_unsummed = out.Size() > kChecksumSizeLimit ||
                                 !out.ReadU32(252, &end_low) || end_low != 0;
    uint64_t field = 0;
    uint32_t sum = 0;
    if (header_unsummed && StreamPeChecksum(out, &field, &sum) && !out.PutU32(field, sum)) return failed();
  }
  return true;
}

}  // namespace

// ---- Language block ------------------------------------------------------

bool ParseLanguageFile(const std::string& text, std::vector<LanguageSection>* sections,
                       std::string* error) {
  // Reads an ini-like text into sections of key=value pairs. Blank lines and lines starting with
  // ';' or '#' are skipped, and a pair before any section is an error. The first problem stops
  // parsing, with its line number in the error.
  sections->clear();
  size_t pos = 0;
  int line_no = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A UTF-8 byte order mark is removed only from the first line.
    if (line_no == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    const std::string where = "line " + std::to_string(line_no) + ": ";
    // The raw line is tested, so even a comment line holding 0x01 or 0x02 is refused.
    if (HasListBytes(line)) {
      SetError(error, where + "bytes 0x01 and 0x02 cannot be stored in a language block");
      return false;
    }
    const std::string t = Trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (t[0] == '[') {
      if (t.back() != ']') {
        SetError(error, where + "a section header must end with ']'");
        return false;
      }
      // "[ en ]" gives the section name "en". A lone "[" fails the closing-bracket test, because
      // its last character is '['.
      sections->push_back(LanguageSection{Trim(t.substr(1, t.size() - 2)), {}});
      continue;
    }
    // The split happens at the first '=' of the untrimmed line. The key is trimmed but the value
    // keeps its spaces, so "a = b " gives key "a" and value " b ".
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      SetError(error, where + "expected key=value");
      return false;
    }
    if (sections->empty()) {
      SetError(error, where + "key=value before the first [Language] section");
      return false;
    }
    const std::string key = Trim(line.substr(0, eq));
    if (key.empty()) {
      SetError(error, where + "empty key");
      return false;
    }
    sections->back().pairs.emplace_back(key, line.substr(eq + 1));
  }
  return true;
}

// Layout: 0x02, then for each section 0x01, its name, 0x01, each pair as key=value followed by
// 0x01, and a closing 0x02. [en] with a=b becomes 02 01 "en" 01 "a=b" 01 02. Keys containing '='
// are refused, because key and value are joined with '='. No sections gives an empty block; an
// error also returns "", with error set.
std::string EncodeLanguageBlock(const std::vector<LanguageSection>& sections, std::string* error) {
  if (sections.empty()) return "";
  std::string block(1, '\x02');
  for (const auto& s : sections) {
    if (HasListBytes(s.name)) {
      SetError(error, "language name \"" + s.name + "\" contains 0x01 or 0x02");
      return "";
    }
    block += '\x01';
    block += s.name;
    block += '\x01';
    for (const auto& kv : s.pairs) {
      if (HasListBytes(kv.first) || HasListBytes(kv.second) || kv.first.find('=') != std::string::npos) {
        SetError(error, "[" + s.name + "] " + kv.first + ": key or value cannot be stored");
        return "";
      }
      block += kv.first + "=" + kv.second;
      block += '\x01';
    }
    block += '\x02';
  }
  return block;
}

std::string LanguageBlockFromText(const std::string& text, std::string* error) {
  std::vector<LanguageSection> sections;
  if (!ParseLanguageFile(text, &sections, error)) return "";
  return EncodeLanguageBlock(sections, error);
}

// ---- Scrambled fields ----------------------------------------------------

std::string Scramble(const std::string& plain, uint32_t seed) {
  // The state is seeded by folding every byte of plain into it (the |1 keeps it odd), so the same
  // text and seed always give the same output.
  uint32_t state = seed ? seed : 0x9E3779B9u;
  for (unsigned char c : plain) state = (state ^ c) * 16777619u | 1u;
  const size_t pad1 = NextRandom(state) % 8;       // D[2]: bytes before the text
  const size_t pad_after = NextRandom(state) % 4;  // D[3] - 1: bytes after it
  const size_t d3 = pad_after + 1;
  // Layout: d[0], the pad count, d3, pad1 random bytes, the text, pad_after random bytes, the
  // checksum, d[n-1]. "ab" with no padding gives n = 2 + 0 + 1 + 4 = 7.
  const size_t n = plain.size() + pad1 + d3 + 4;
  std::vector<unsigned char> d(n);
  d[0] = uint8_t(NextRandom(state));
  d[n - 1] = uint8_t(NextRandom(state));
  const unsigned char k = d[0] ^ d[n - 1];
  std::vector<unsigned char> e(n, 0);  // positions 2..n-1 before the XOR
  e[1] = uint8_t(pad1);
  e[2] = uint8_t(d3);
  for (size_t i = 0; i < pad1; ++i) e[3 + i] = uint8_t(NextRandom(state));
  std::memcpy(e.data() + 3 + pad1, plain.data(), plain.size());
  for (size_t i = 0; i < pad_after; ++i) e[3 + pad1 + plain.size() + i] = uint8_t(NextRandom(state));
  // Positions 1 to n-3 are XORed with d[0] ^ d[n-1]. The byte at n-2 is then the 8-bit sum of
  // every other byte.
  for (size_t i = 1; i + 2 < n; ++i) d[i] = e[i] ^ k;
  unsigned char sum = 0;
  for (size_t i = 0; i < n; ++i)
    if (i != n - 2) sum = uint8_t(sum + d[i]);
  d[n - 2] = sum;
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(2 * n);
  // Each nibble's hex digit is raised by 50, so byte 0x3F becomes "ex", and the output holds only
  // 'b' to 'k' and 's' to 'x'.
  for (unsigned char b : d) {
    out.push_back(char(kHex[b >> 4] + 50));
    out.push_back(char(kHex[b & 15] + 50));
  }
  return out;
}

// ---- Inform files --------------------------------------------------------

std::string BuildInformFile(const InformSpec& spec, std::string* error) {
  // Every failure returns an empty string; WriteInformFile depends on this to detect errors.
  auto Failed = [](std::string* error, const std::string& text) {
    SetError(error, text);
    return std::string();
  };
  const struct { const char* what; const std::string& text; } fields[] = {
      {"label", spec.label}, {"version", spec.version}, {"date", spec.date}};
  // The label, version and date come before the body in '|'-separated fields. Any of them
  // containing '|' would shift the fields after it, while the body, being last, may contain '|'.
  for (const auto& f : fields) {
    if (f.text.find('|') != std::string::npos)
      return Failed(error, std::string("the inform ") + f.what + " contains '|' (it would move the body)");
    if (f.text.size() > kInformFieldMax)
      return Failed(error, std::string("the inform ") + f.what + " is longer than " +
                               std::to_string(kInformFieldMax) + " bytes");
  }
  // Only the first 12 characters of the label are compared with the marker.
  if (!spec.scrambled && spec.label.compare(0, 12, inireg::kScrambleMarker) == 0)
    return Failed(error, std::string("an inform label beginning with \"") + inireg::kScrambleMarker +
                             "\" would make the agent unscramble a plain file");
  const std::string plain = spec.label + "|" + Scramble(spec.update_token) + "|" + spec.version + "|" +
                            spec.date + "|" + spec.body;
  if (!spec.scrambled) return plain;
  const std::string out = inireg::ScrambleValue(plain, spec.scramble_key);
  if (out.empty())
    return Failed(error, std::string("the scramble key must be a character from '!' to 'z', got code ") +
                             std::to_string(static_cast<unsigned char>(spec.scramble_key)));
  return out;
}

// ---- Header blocks -------------------------------------------------------

namespace {
// Each item is preceded by '|' and one more '|' closes the list: {"x", "", "y"} becomes "|x||y|".
// An item containing '|' is refused.
bool EncodeItems(const std::vector<std::string>& items, const char* what, std::string* block,
                 std::string* error) {
  std::string out = "|";
  for (const auto& i : items) {
    if (i.find('|') != std::string::npos) {
      SetError(error, std::string(what) + " item \"" + i + "\" contains '|'");
      return false;
    }
    out += i + "|";
  }
  *block = out;
  return true;
}
}  // namespace

bool EncodeWebBlock(const WebItems& w, std::string* block, std::string* error) {
  // The first five items always appear, even empty, so each keeps its position. The publisher key
  // item is added, possibly empty, whenever exit codes follow, so the exit codes always sit
  // seventh.
  std::vector<std::string> items = {w.update_url, w.info_file_name, w.agent_file_name,
                                    w.update_token ? Scramble(*w.update_token) : "",
                                    w.hidden_setup ? "1" : ""};
  if (w.publisher_key || w.success_exit_codes) items.push_back(w.publisher_key.value_or(""));
  if (w.success_exit_codes) items.push_back(*w.success_exit_codes);
  return EncodeItems(items, "web block", block, error);
}

bool EncodeDownloadBlock(const DownloadItems& d, std::string* block, std::string* error) {
  // The download token is scrambled with its own fixed seed. The hash item is added only when
  // present.
  std::vector<std::string> items = {d.location, d.file_name, d.always_download ? "1" : "",
                                    d.download_token ? Scramble(*d.download_token, 0xD0A1u) : "",
                                    d.download_size};
  if (!d.sha256.empty()) items.push_back(d.sha256);
  return EncodeItems(items, "download block", block, error);
}

bool PublisherKeyFromArgument(const std::string& argument, pubsig::PublicKey* key,
                              std::string* error) {
  const std::string prefix = pubsig::kKeyPrefix;
  // An argument starting with the key prefix is the key text itself; anything else is read as the
  // path of a key file.
  const bool is_text = argument.compare(0, prefix.size(), prefix) == 0;
  std::string text = argument;
  if (!is_text) {
    std::FILE* f = std::fopen(argument.c_str(), "rb");
    if (!f) {
      SetError(error, argument + ": cannot open: " + std::strerror(errno));
      return false;
    }
    // One byte more than allowed tells a long file from one that fits.
    constexpr size_t kMax = 4096;
    // Reading up to 4097 bytes tells a 4096-byte file, which is accepted, from a longer one.
    text.assign(kMax + 1, '\0');
    text.resize(std::fread(&text[0], 1, kMax + 1, f));
    const bool bad = std::ferror(f) != 0;
    std::fclose(f);
    if (bad || text.size() > kMax) {
      SetError(error, argument + (bad ? ": read error" : ": too large for a key file"));
      return false;
    }
  }
  if (pubsig::ParsePublicKey(text, key)) return true;
  SetError(error, (is_text ? std::string("the key text") : argument) +
                      ": not a publisher key (one line \"" + prefix +
                      "\" + base64 of 64 bytes, as pack keygen writes it)");
  return false;
}

// ---- File entries --------------------------------------------------------

EntrySpec File(const std::string& name, const std::string& content, uint32_t dos_datetime) {
  EntrySpec e;
  e.name = name;
  e.content = content;
  e.dos_datetime = dos_datetime;
  return e;
}

EntrySpec SourceFile(const std::string& name, const std::string& path, uint64_t size, uint32_t dos_datetime) {
  EntrySpec e;
  e.name = name;
  e.source_path = path;
  e.source_size = size;
  e.dos_datetime = dos_datetime;
  return e;
}

// The bytes the entry adds: the source range for a source-backed entry, otherwise the content held
// in memory.
uint64_t ContentSize(const EntrySpec& entry) {
  return entry.source_path.empty() ? entry.content.size() : entry.source_size;
}

uint32_t DosDateTime(int year, int month, int day, int hour, int minute, int second) {
  // Any year before 1980 gives the earliest value: day 1 and month 1 set in the date half, time
  // zero.
  if (year < 1980) return uint32_t(1) << 16 | uint32_t(1) << 21;  // 1980-01-01 00:00:00
  // The year has 7 bits above 1980, so later years are clamped to 2107.
  if (year > 2107) year = 2107;
  // The date occupies the high 16 bits (year − 1980 in 7 bits, month in 4, day in 5) and the time
  // the low 16 (hour 5, minute 6, seconds halved 5). Fields out of range are masked, not checked.
  // Second 59 is stored as 29.
  const uint32_t date = uint32_t(year - 1980) << 9 | uint32_t(month & 15) << 5 | uint32_t(day & 31);
  const uint32_t time = uint32_t(hour & 31) << 11 | uint32_t(minute & 63) << 5 | uint32_t((second / 2) & 31);
  return date << 16 | time;
}

std::string FormatDosDateTime(uint32_t v) {
  const uint32_t date = v >> 16, time = v & 0xFFFF;
  char buf[32];
  // Inverse of DosDateTime. Seconds come back doubled, so 29 shows as 58.
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", 1980 + (date >> 9), (date >> 5) & 15,
                date & 31, time >> 11, (time >> 5) & 63, (time & 31) * 2);
  return buf;
}

// Piece 2 of "data.bin" is "data.bin.00002".
std::string PieceName(const std::string& name, int piece) {
  char buf[16];
  std::snprintf(buf, sizeof buf, ".%05d", piece);
  return name + buf;
}

// Size 250 with piece_size 100 gives pieces at 0, 100 and 200, sized 100, 100 and 50, named name,
// name.00002 and name.00003. Run entries (with '*'), raw payloads and anything no larger than one
// piece come back as the single entry unchanged.
std::vector<EntrySpec> SplitIntoPieces(const EntrySpec& entry, uint64_t piece_size) {
  const uint64_t size = ContentSize(entry);
  if (piece_size == 0 || size <= piece_size || entry.name.find('*') != std::string::npos ||
      entry.raw_payload)
    return {entry};
  std::vector<EntrySpec> pieces;
  for (uint64_t at = 0, n = 1; at < size; at += piece_size, ++n) {
    EntrySpec p = entry;
    p.name = n == 1 ? entry.name : PieceName(entry.name, int(n));
    if (entry.source_path.empty()) {
      p.content = entry.content.substr(size_t(at), size_t(piece_size));
    } else {
      p.source_offset = entry.source_offset + at;
      p.source_size = std::min(piece_size, size - at);
    }
    pieces.push_back(std::move(p));
  }
  return pieces;
}

// Produces the 4-byte little-endian length followed by the data. The length is positive for
// deflated data and negative for stored data, so 100 stored bytes get 0xFFFFFF9C. A raw payload
// skips the header and name checks and is written as given.
bool EncodeEntry(const EntrySpec& entry, std::string* out, std::string* error) {
  std::string data;
  bool compressed = entry.compress;
  if (entry.raw_payload) {
    data = *entry.raw_payload;
  } else {
    if (!entry.header && (entry.name.find('|') != std::string::npos || entry.name.empty())) {
      SetError(error, "entry name \"" + entry.name + "\" is empty or contains '|'");
      return false;
    }
    std::string plain = EntryHeader(entry);
    // The only NUL must be the final one, the separator added by EntryHeader.
    if (plain.find('\0') != plain.size() - 1) {
      SetError(error, "entry header of \"" + entry.name + "\" contains a NUL byte");
      return false;
    }
    plain += entry.content;
    if (!entry.source_path.empty()) {
      // Tests and small callers: the file's part read into memory.
      std::string content;
      content.reserve(size_t(entry.source_size));
      if (!ReadSource(entry, [&](const char* p, size_t n) { content.append(p, n); return true; }, nullptr,
                      error))
        return false;
      plain += content;
    }
    compressed = entry.compress;
    if (compressed) {
      if (entry.level < -1 || entry.level > 9) {
        SetError(error, "compression level must be 0..9");
        return false;
      }
      if (!Deflate(plain, entry.level, &data, error)) return false;
      if (entry.store_if_larger && data.size() >= plain.size()) compressed = false;
    }
    if (!compressed) data = std::move(plain);
  }
  if (data.size() > 0x7FFFFFFFu) {
    SetError(error, "entry \"" + entry.name + "\" is larger than 2 GiB once packed; split it");
    return false;
  }
  out->clear();
  out->reserve(data.size() + 4);
  const int32_t len = compressed ? int32_t(data.size()) : -int32_t(data.size());
  AppendU32(*out, uint32_t(len));
  *out += data;
  return true;
}

// ---- Whole packages ------------------------------------------------------

std::vector<uint32_t> ComputeSpaceTable(const std::vector<EntrySpec>& entries, uint64_t agent_size) {
  // Extracted file sizes by name; a repeated name extends the same file.
  std::vector<std::pair<std::string, uint64_t>> files;
  for (const auto& e : entries) {
    // Text after '*' (run arguments) is not part of the file name.
    const std::string name = e.name.substr(0, e.name.find('*'));
    uint64_t size = e.raw_payload ? 0 : ContentSize(e);
    auto it = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.first == name; });
    if (it == files.end()) files.emplace_back(name, size);
    else it->second += size;
  }
  // The agent counts as one more unnamed file.
  if (agent_size) files.emplace_back("", agent_size);
  std::vector<uint32_t> table(kSpaceTableSize);
  for (int i = 0; i < kSpaceTableSize; ++i) {
    // Slot 0 uses 64 KiB clusters; slot i ≥ 1 uses 256 << i bytes, so 512 up to 65536. Each file
    // is rounded up to whole clusters. A 1000-byte file counts 65536 in slot 0, 1024 in slot 1 and
    // 65536 in slot 8.
    const uint64_t cluster = i == 0 ? 65536 : uint64_t(256) << i;
    uint64_t total = 0;
    for (const auto& f : files) total += (f.second + cluster - 1) / cluster * cluster;
    table[i] = Saturate(total);
  }
  return table;
}

namespace {

// One file holding the stub, the headers and every entry; the package starts right after the stub.
FilePlan WholePlan(const PackageSpec& spec, const Prepared& p) {
  FilePlan plan;
  plan.prefix = spec.stub + p.headers;
  plan.package_start = uint32_t(spec.stub.size());
  plan.first = 0;
  plan.last = p.encoded.size();
  plan.options = spec.option_bits;
  plan.file_count = uint32_t(p.encoded.size());
  plan.first_file = true;
  return plan;
}

// The files of a disk or CD set, in order.
bool PlanDiskSet(const PackageSpec& spec, const DiskSetOptions& options, const Prepared& p,
                 std::vector<FilePlan>* plans, std::string* error) {
  const size_t count = p.encoded.size();
  // Disk of each entry.
  std::vector<int> disk_of(count, 0);
  int disks = 1;
  // On a CD set, appended data goes to the level-1 file rather than disk 0, so it is not counted
  // here.
  const uint64_t first_overhead = spec.stub.size() + p.headers.size() + spec.trailer_length +
                                  (options.cd ? 0 : spec.append_data.size());
  if (options.disk_size > 0) {
    if (first_overhead > options.disk_size) {
      SetError(error, "the stub and header blocks (" + std::to_string(first_overhead) +
                          " bytes) do not fit on a disk of " + std::to_string(options.disk_size) + " bytes");
      return false;
    }
    uint64_t used = first_overhead;
    bool disk_has_entry = false;
    for (size_t i = 0; i < count; ++i) {
      const uint64_t need = p.encoded[i].Size();
      if (need + spec.trailer_length > options.disk_size) {
        SetError(error, "entry \"" + spec.entries[i].name + "\" (" + std::to_string(need) +
                            " bytes packed) does not fit on a disk of " +
                            std::to_string(options.disk_size) + " bytes; split it into pieces");
        return false;
      }
      // Greedy filling: an entry that no longer fits opens a new disk, and each new disk starts
      // with its trailer counted. With disk_size 1000, overhead 300, trailer 74 and entries of
      // 500, 400 and 600 bytes, the disks come out 0, 1 and 2. The first disk may be left holding
      // no entries at all.
      if (used + need > options.disk_size && (disk_has_entry || disks == 1)) {
        ++disks;
        used = spec.trailer_length;
        disk_has_entry = false;
      }
      disk_of[i] = disks - 1;
      used += need;
      disk_has_entry = true;
    }
  } else if (options.disks > 1) {
    disks = options.disks;
    if (count + 1 < size_t(disks)) {
      SetError(error, std::to_string(disks) + " disks need at least " + std::to_string(disks - 1) +
                          " entries (every disk after the first holds one); the package has " +
                          std::to_string(count));
      return false;
    }
    uint64_t total = first_overhead;
    for (const auto& e : p.encoded) total += e.Size();
    total += uint64_t(disks - 1) * spec.trailer_length;
    // An entry goes to the disk whose share holds its middle byte; every
    // disk after the first keeps at least one entry.
    const uint64_t share = total / uint64_t(disks);
    int d = 0;
    uint64_t cum = first_overhead;
    for (size_t i = 0; i < count; ++i) {
      const uint64_t size = p.encoded[i].Size();
      const uint64_t middle = cum + size / 2;
      // One step at most per entry, so no disk after the first stays empty.
      if (d < disks - 1 && (middle >= share * uint64_t(d + 1) || count - i <= size_t(disks - 1 - d))) {
        ++d;
        cum += spec.trailer_length;
      }
      disk_of[i] = d;
      cum += size;
    }
  }
  const uint32_t file_count = spec.file_count ? *spec.file_count : uint32_t(count);
  // The level-1 file of a CD set holds the stub and headers but no entries. It is marked as a span
  // CD, not as multi-disk, records a file count of 0, and alone carries the end pointer and
  // appended data.
  if (options.cd) {
    FilePlan level1;
    level1.prefix = spec.stub + p.headers;
    level1.package_start = uint32_t(spec.stub.size());
    level1.options = uint8_t((spec.option_bits | kOptIsSpanCd) & ~kOptIsMultiDisk);
    level1.file_count = 0;
    level1.first_file = true;
    plans->push_back(level1);
  }
  size_t next = 0;
  for (int d = 0; d < disks; ++d) {
    FilePlan plan;
    // Only disk 0 gets the stub and headers. Later disks start straight with their entries, so
    // their package start stays 0.
    if (d == 0) {
      plan.prefix = spec.stub + p.headers;
      plan.package_start = uint32_t(spec.stub.size());
    }
    plan.first = next;
    while (next < count && disk_of[next] == d) ++next;
    plan.last = next;
    uint8_t opts = uint8_t(spec.option_bits & ~(kOptIsMultiDisk | kOptIsSpanCd));
    // Every disk but the last is flagged as multi-disk.
    if (d + 1 < disks) opts |= kOptIsMultiDisk;
    plan.options = opts;
    plan.file_count = file_count;
    plan.first_file = d == 0 && !options.cd;
    plans->push_back(plan);
  }
  return true;
  return true;
}

// Written under a temporary name beside the target, then renamed over it:
// a build that fails leaves the old file, or none, never half of one.
bool WriteFiles(const PackageSpec& spec, const Prepared& p, const std::vector<FilePlan>& plans,
                const std::vector<std::string>& paths, std::string* error) {
  // Each file is written completely under a .part name, and only after all of them are closed does
  // any rename start. A write failure removes every .part file made so far.
  std::vector<std::string> parts;
  const auto drop = [&]() {
    for (const auto& part : parts) std::remove(part.c_str());
    return false;
  };
  for (size_t i = 0; i < plans.size(); ++i) {
    const std::string part = paths[i] + ".part";
    FileOutput out;
    if (!out.Create(part)) {
      SetError(error, part + ": cannot create: " + std::strerror(errno));
      return drop();
    }
    parts.push_back(part);
    std::string err;
    const bool ok = Assemble(spec, p, plans[i], out, &err);
    if (!out.Close() || !ok) {
      SetError(error, paths[i] + ": " + (err.empty() ? std::string("write failed: ") + std::strerror(errno) : err));
      return drop();
    }
  }
  for (size_t i = 0; i < plans.size(); ++i) {
#ifdef _WIN32
    std::remove(paths[i].c_str());  // rename does not replace a file there
#endif
    if (std::rename(parts[i].c_str(), paths[i].c_str()) != 0) {
      SetError(error, paths[i] + ": cannot replace: " + std::strerror(errno));
      return drop();
    }
  }
  return true;
}

// Writes the bytes in one go; a failed close also counts as a write failure.
bool WriteWholeFile(const std::string& path, const std::string& bytes, std::string* error) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    SetError(error, path + ": cannot create: " + std::strerror(errno));
    return false;
  }
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  const bool closed = std::fclose(f) == 0;
  if (!ok || !closed) {
    SetError(error, path + ": write failed: " + std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace

// In memory: spilled entries go to an anonymous temporary file, and "" is returned on error.
std::string BuildPackage(const PackageSpec& spec, std::string* error) {
  Prepared p;
  if (!Prepare(spec, "", &p, error)) return "";
  std::string file;
  StringOutput out(&file);
  if (!Assemble(spec, p, WholePlan(spec, p), out, error)) return "";
  return file;
}

// BuildInformFile returns an empty string only on failure.
bool WriteInformFile(const InformSpec& spec, const std::string& path, std::string* error) {
  std::string err;
  const std::string bytes = BuildInformFile(spec, &err);
  if (bytes.empty()) {
    SetError(error, err);
    return false;
  }
  return WriteWholeFile(path, bytes, error);
}

bool BuildPackageFile(const PackageSpec& spec, const std::string& path, std::string* error) {
  Prepared p;
  if (!Prepare(spec, path, &p, error)) return false;
  return WriteFiles(spec, p, {WholePlan(spec, p)}, {path}, error);
}

// Builds every file of the set in memory, in the order planned: the CD level-1 file first, then
// disk 0 onward.
bool BuildDiskSet(const PackageSpec& spec, const DiskSetOptions& options,
                  std::vector<std::string>* files, std::string* error) {
  files->clear();
  Prepared p;
  std::vector<FilePlan> plans;
  if (!Prepare(spec, "", &p, error) || !PlanDiskSet(spec, options, p, &plans, error)) return false;
  for (const FilePlan& plan : plans) {
    std::string file;
    StringOutput out(&file);
    if (!Assemble(spec, p, plan, out, error)) return false;
    files->push_back(std::move(file));
  }
  return true;
}

// Index 0 keeps the plain path. Other files get a three-digit suffix: index 1 becomes path.002 on
// disks, but path.001 on a CD set, where index 0 is the level-1 file.
std::string DiskFileName(const std::string& path, int index, bool cd) {
  if (index == 0) return path;
  const int number = cd ? index : index + 1;
  char buf[16];
  std::snprintf(buf, sizeof buf, ".%03d", number);
  return path + buf;
}

bool BuildDiskSetFiles(const PackageSpec& spec, const DiskSetOptions& options, const std::string& path,
                       std::vector<std::string>* written, std::string* error) {
  if (written) written->clear();
  Prepared p;
  std::vector<FilePlan> plans;
  if (!Prepare(spec, path, &p, error) || !PlanDiskSet(spec, options, p, &plans, error)) return false;
  std::vector<std::string> names;
  for (size_t i = 0; i < plans.size(); ++i) names.push_back(DiskFileName(path, int(i), options.cd));
  if (!WriteFiles(spec, p, plans, names, error)) return false;
  if (written) *written = names;
  return true;
}

}  // namespace packwriter
