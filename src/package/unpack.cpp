#include "package/unpack.h"

#include <cstring>
#include <memory>
#include <vector>

#include "package/byte_source.h"
#include "package/pack_x.h"
#include "package/zlib_open.h"

namespace unpack {

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool EndsWithNoCase(const std::string& s, const char* tail) {
  size_t n = std::strlen(tail);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (Lower(s[s.size() - n + i]) != Lower(tail[i])) return false;
  return true;
}

// Item n of a list whose first character is its separator.
std::string ListItem(const std::string& list, int index) {
  if (list.empty()) return std::string();
  const char sep = list[0];
  size_t start = 1;
  for (int i = 0; i < index; ++i) {
    size_t p = list.find(sep, start);
    if (p == std::string::npos) return std::string();
    start = p + 1;
  }
  if (start > list.size()) return std::string();
  size_t end = list.find(sep, start);
  if (end == std::string::npos) end = list.size();
  return list.substr(start, end - start);
}

std::string FileNamePart(const std::string& path) {
  size_t p = path.find_last_of("\\/:");
  return p == std::string::npos ? path : path.substr(p + 1);
}

bool IsDeviceName(const std::string& part) {
  // The device check of Windows looks at the name before its first dot,
  // blanks at its end ignored.
  std::string base = part.substr(0, part.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  std::string low;
  for (char c : base) low += Lower(c);
  static const char* const kNames[] = {"con", "prn", "aux", "nul", "conin$", "conout$", "clock$"};
  for (const char* n : kNames)
    if (low == n) return true;
  // COM and LPT take any decimal digit, and the superscript digits 1, 2, 3
  // of code page 1252 (0xB9, 0xB2, 0xB3), which Windows reserves too.
  if (low.size() == 4 && (low.compare(0, 3, "com") == 0 || low.compare(0, 3, "lpt") == 0)) {
    const unsigned char d = static_cast<unsigned char>(low[3]);
    return (d >= '0' && d <= '9') || d == 0xB9 || d == 0xB2 || d == 0xB3;
  }
  return false;
}

void Progress(ProgressCallback cb, int kind, int64_t first, const std::string& text = std::string()) {
  if (!cb) return;
  if (kind == kProgressReset)
    cb(kProgressReset, first, 0, text, 1, 0);
  else
    cb(kProgressStep, 0, 0, text, 0, 0);
}

// Reads a package front to back through one buffer. Entries are small as
// often as not: one read serves many of them, and each read starts where
// the last one ended (no seek, no second read for a length field).
class AheadReader {
 public:
  // Reads stop at limit (where the entries end).
  AheadReader(ByteSource& src, char* buf, size_t capacity, int64_t limit)
      : src_(src), buf_(buf), cap_(capacity), limit_(limit) {}

  // Up to want bytes at offset at (at most one buffer): *data points at
  // them until the next call. 0 when the package ends before at. refilled
  // tells whether the package was read for it.
  size_t Get(int64_t at, int64_t want, const char** data, bool* refilled) {
    *refilled = false;
    if (at < start_ || at >= start_ + int64_t(len_)) {
      if (!Fill(at)) return 0;
      *refilled = true;
    }
    const size_t off = size_t(at - start_);
    const size_t avail = len_ - off;
    *data = buf_ + off;
    return want < int64_t(avail) ? size_t(want) : avail;
  }

  // The little-endian 32-bit number at at; false when the package ends.
  bool ReadU32(int64_t at, uint32_t* value) {
    if (at < start_ || at + 4 > start_ + int64_t(len_)) {
      if (!Fill(at) || len_ < 4) return false;
    }
    const unsigned char* b = reinterpret_cast<const unsigned char*>(buf_ + (at - start_));
    *value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return true;
  }

 private:
  // The buffer from at on: bytes already held are kept (moved to the
  // front), the rest is read right behind them.
  bool Fill(int64_t at) {
    if (at < 0 || at >= limit_) return false;
    size_t keep = 0;
    if (at >= start_ && at < start_ + int64_t(len_)) {
      keep = len_ - size_t(at - start_);
      std::memmove(buf_, buf_ + (at - start_), keep);
    }
    start_ = at;
    len_ = keep;
    const int64_t room = limit_ - (at + int64_t(keep));
    const size_t want = room < int64_t(cap_ - keep) ? size_t(room) : cap_ - keep;
    if (want > 0) len_ += src_.ReadAt(at + int64_t(keep), buf_ + keep, want);
    return len_ > 0;
  }

  ByteSource& src_;
  char* buf_;
  size_t cap_;
  int64_t limit_;
  int64_t start_ = 0;
  size_t len_ = 0;
};

// What happens to the content of one entry: the header text is gathered up
// to its NUL byte, then the content goes to the sink piece by piece.
class EntryWriter : public zlibopen::InflateOutput {
 public:
  EntryWriter(const ExtractRequest& rq, FileSink& sink, ExtractHost& host, ExtractResult& res)
      : rq_(rq), sink_(sink), host_(host), res_(res) {}

  void Begin() {
    phase_ = kHeader;
    header_.clear();
    header_too_long_ = false;
    target_.clear();
    content_size_ = 0;
    date_ = 0;
    problem_ = NameProblem::kNone;
    open_ = false;
    write_failed_ = false;
  }

  void Put(const char* data, size_t n) override {
    if (phase_ == kHeader) {
      const char* nul = static_cast<const char*>(std::memchr(data, 0, n));
      size_t take = nul ? size_t(nul - data) : n;
      if (!header_too_long_) {
        if (take > kMaxHeaderText - header_.size())
          header_too_long_ = true;
        else
          header_.append(data, take);
      }
      if (!nul) return;
      StartContent();
      data = nul + 1;
      n -= take + 1;
    }
    content_size_ += n;
    if (phase_ != kWriting || n == 0) return;
    if (!sink_.Write(data, n)) {
      write_failed_ = true;
      phase_ = kDiscard;
    }
  }

  // After the entry's last byte. A damaged entry leaves its file without date.
  void End(bool damaged) {
    if (open_) {
      sink_.Close(!damaged && !write_failed_ ? date_ : 0);
      open_ = false;
    }
    if (damaged || phase_ == kHeader || phase_ == kSkip) return;  // no NUL / empty header: skipped
    if (phase_ == kRefused) {
      ++res_.refused_names;
      host_.Debug("Refused entry name: " + target_);
      host_.NameRefused(target_, problem_);
    } else if (write_failed_) {
      ++res_.failed_saves;
      host_.SaveFailed(target_, content_size_);
    } else {
      ++res_.files_saved;
    }
  }

 private:
  enum Phase { kHeader, kSkip, kRefused, kWriting, kDiscard };

  void StartContent() {
    if (header_too_long_) {
      // No file system takes a name that long; never hand it on.
      phase_ = kRefused;
      problem_ = NameProblem::kTooLong;
      target_ = rq_.target_folder + rq_.separator + header_.substr(0, 64) + "...";
      return;
    }
    if (header_.empty()) {
      phase_ = kSkip;
      return;
    }
    EntryHeader h = ParseEntryHeader(header_);
    if (h.is_run) res_.run_entry = h.run_entry;
    date_ = h.dos_date;
    target_ = rq_.target_folder + rq_.separator + h.name;
    problem_ = EntryNameProblem(h.name);
    if (problem_ != NameProblem::kNone) {
      phase_ = kRefused;
      return;
    }
    // A new file is one progress step; a repeated name appends.
    bool existed = false;
    if (sink_.OpenAppend(target_, &existed)) {
      if (!existed) Progress(rq_.progress, kProgressStep, 0, h.name);
      open_ = true;
      phase_ = kWriting;
    } else {
      if (!sink_.Exists(target_)) Progress(rq_.progress, kProgressStep, 0, h.name);
      write_failed_ = true;
      phase_ = kDiscard;
    }
  }

  const ExtractRequest& rq_;
  FileSink& sink_;
  ExtractHost& host_;
  ExtractResult& res_;
  Phase phase_ = kHeader;
  std::string header_;
  bool header_too_long_ = false;
  std::string target_;
  uint64_t content_size_ = 0;
  uint32_t date_ = 0;
  NameProblem problem_ = NameProblem::kNone;
  bool open_ = false;
  bool write_failed_ = false;
};

class Extractor {
 public:
  Extractor(const ExtractRequest& rq, FileSink& sink, ExtractHost& host, ExtractResult& res)
      : rq_(rq), sink_(sink), host_(host), res_(res), writer_(rq, sink, host, res),
        buf_(new char[kReadChunk]) {}

  void Run() {
    const std::string base = DiskBaseName(rq_.source);
    res_.run_entry.clear();
    res_.checksum_good = false;
    Progress(rq_.progress, kProgressReset, 0);
    int disk = 1;
    std::string path = rq_.source;
    for (;;) {
      PackageTrailer t;
      if (!Disk(path, disk, &t)) break;
      if (!t.Option(kOptIsMultiDisk)) break;
      host_.BeginDiskChange();
      ++disk;
      path = DiskFileName(base, disk);
      if (rq_.force_prompt || !Exists(path)) {
        host_.Eject(path);
        const std::string question = DiskQuestion(rq_.prompt_text, disk);
        bool ok;
        do {
          ok = host_.AskForDisk(question);
        } while (ok && !Exists(path));
        if (!ok) res_.cancelled = true;
      }
      Progress(rq_.progress, kProgressStep, 0);
      if (res_.cancelled) break;
    }
    if (res_.damaged) res_.checksum_good = false;
    if (res_.cancelled || res_.damaged || res_.refused_names) res_.run_entry.clear();
  }

 private:
  static bool Exists(const std::string& path) { return FileSource(path).IsOpen(); }

  void Damaged(const std::string& why) {
    res_.damaged = true;
    res_.checksum_good = false;
    res_.damage = why;
    host_.Debug("Damaged package: " + why);
  }

  // One disk file; false ends the chain (missing first file, bad checksum,
  // damage). The trailer stays zero for a missing file.
  bool Disk(const std::string& path, int disk, PackageTrailer* t) {
    FileSource src;
    if (!src.Open(path)) {
      // A missing later disk (after the chain said it exists) would leave a
      // partial set behind: that is damage, not the end of the set.
      if (disk > 1) Damaged("disk file missing: " + path);
      return false;
    }
    ++res_.disks;
    // A file without a whole trailer (cut, damaged or foreign; see
    // ReadTrailer) holds no entries to trust and no option bit that could
    // carry the disk chain on: the set is damaged.
    if (!ReadTrailer(src, t)) {
      Damaged("no whole package trailer in " + path);
      return false;
    }
    if (disk == 1) host_.Debug("FileInfo.FilesCount=" + std::to_string(t->FileCount()));
    res_.checksum_good = ChecksumAccepted(FileChecksum(src, t->TrailerLength()), t->PackageChecksum());
    if (!res_.checksum_good) return false;
    const int64_t end = PackageEnd(src);
    host_.Debug("FileLen=" + std::to_string(end));
    if (end < 0) {
      Damaged("package end beyond the end of " + path);
      return false;
    }
    if (disk == 1) Progress(rq_.progress, kProgressReset, t->FileCount());
    if (!sink_.MakeFolder(rq_.target_folder)) host_.FolderFailed(rq_.target_folder);
    if (!Entries(src, *t, end)) return false;
    if (disk == 1) AgentFile(src);
    return true;
  }

  bool Entries(ByteSource& src, const PackageTrailer& t, int64_t end) {
    // Entries end where the stored trailer begins. ReadTrailer made sure it
    // is whole (at least 74 bytes, behind PackageStart); the record keeps
    // only 74 of them, so the stored length is read from the end itself: the
    // first bytes of a longer trailer are never taken for one more entry.
    int64_t pos = t.PackageStart();
    uint32_t stored = 0;
    if (!src.ReadU32(end - 4, &stored) || int32_t(stored) < int32_t(kTrailerSpan) ||
        pos > end - int32_t(stored)) {
      Damaged("package start beyond its end");
      return false;
    }
    const int64_t limit = end - int32_t(stored);
    AheadReader in(src, buf_.get(), kReadChunk, limit);
    while (pos < limit) {
      host_.Pump();
      uint32_t raw;
      if (!in.ReadU32(pos, &raw)) {
        Damaged("package ends early");
        return false;
      }
      const int32_t l = int32_t(raw);
      const bool compressed = l > 0;
      const int64_t n = l < 0 ? -int64_t(l) : int64_t(l);
      const int64_t data_at = pos + 4;
      if (n > limit - data_at) {
        Damaged("entry length runs past the package end");
        return false;
      }
      pos = data_at + n;
      ++counter_;
      if (counter_ == t.FormatVersion()) header_end_ = pos;
      if (counter_ <= t.FormatVersion()) continue;  // a header block
      if (!Entry(in, data_at, n, compressed)) return false;
    }
    return true;
  }

  bool Entry(AheadReader& in, int64_t at, int64_t n, bool compressed) {
    writer_.Begin();
    if (compressed && !inflater_.Begin()) {
      writer_.End(true);
      Damaged(inflater_.error());
      return false;
    }
    while (n > 0) {
      bool refilled = false;
      const char* data = nullptr;
      const size_t got = in.Get(at, n, &data, &refilled);
      if (got == 0) {
        writer_.End(true);
        Damaged("package ends early");
        return false;
      }
      at += int64_t(got);
      n -= int64_t(got);
      if (compressed) {
        if (!inflater_.Feed(data, got, writer_)) {
          writer_.End(true);
          Damaged(inflater_.error());
          return false;
        }
      } else {
        writer_.Put(data, got);
      }
      if (refilled) host_.Pump();
    }
    if (compressed && !inflater_.Finish()) {
      writer_.End(true);
      Damaged(inflater_.error());
      return false;
    }
    writer_.End(false);
    return true;
  }

  // Image + header blocks of the source, then its trailer marked as agent.
  void AgentFile(ByteSource& src) {
    const std::string name = FileNamePart(rq_.agent_name);
    if (name.empty() || !AgentSourceQualifies(rq_.source)) return;
    const std::string target = rq_.target_folder + rq_.separator + name;
    const NameProblem problem = EntryNameProblem(name);
    if (problem != NameProblem::kNone) {
      ++res_.refused_names;
      host_.Debug("Refused agent name: " + target);
      host_.NameRefused(target, problem);
      return;
    }
    PackageTrailer rec;
    if (header_end_ <= 0 || header_end_ > src.Size() || !ReadTrailer(src, &rec)) {
      host_.Debug("No AU-Agent: header blocks not found");
      return;
    }
    rec.SetIsAutoUpdateAgent(1);
    rec.SetTrailerLength(kTrailerSize);
    const uint64_t size = uint64_t(header_end_) + kTrailerSize;
    bool ok = sink_.Open(target, false);
    if (ok) {
      for (int64_t at = 0; ok && at < header_end_;) {
        int64_t left = header_end_ - at;
        size_t want = left > int64_t(kReadChunk) ? kReadChunk : size_t(left);
        if (src.ReadAt(at, buf_.get(), want) != want) {
          ok = false;
          break;
        }
        // The low half of the end pointer (252..255) is cleared: the agent
        // file ends at its own end.
        for (int64_t i = 252; i < 256; ++i)
          if (i >= at && i < at + int64_t(want)) buf_[size_t(i - at)] = 0;
        ok = sink_.Write(buf_.get(), want);
        at += int64_t(want);
        host_.Pump();
      }
      if (ok) ok = sink_.Write(reinterpret_cast<const char*>(rec.bytes()), kTrailerSize);
      sink_.Close(ok ? sink_.FileDate(rq_.source) : 0);
    }
    if (!ok) {
      ++res_.failed_saves;
      host_.SaveFailed(target, size);
      return;
    }
    res_.agent_written = true;
    host_.Debug(std::to_string(host_.ProcessId()) + " New AU-Agent: " + rq_.target_folder +
                rq_.separator + name);
  }

  const ExtractRequest& rq_;
  FileSink& sink_;
  ExtractHost& host_;
  ExtractResult& res_;
  EntryWriter writer_;
  zlibopen::Inflater inflater_;
  std::unique_ptr<char[]> buf_;
  uint32_t counter_ = 0;  // every entry read, over all disks, never reset
  int64_t header_end_ = 0;
};

}  // namespace

ExtractResult Extract(const ExtractRequest& request, FileSink& sink, ExtractHost& host) {
  ExtractResult res;
  Extractor(request, sink, host, res).Run();
  return res;
}

std::string DiskBaseName(const std::string& source) {
  const size_t n = source.size();
  if (n >= 4 && source.compare(n - 4, 4, ".001") == 0) return source.substr(0, n - 4);
  return source;
}

std::string DiskFileName(const std::string& base, int disk) {
  std::string digits = std::to_string(disk);
  while (digits.size() < 3) digits.insert(digits.begin(), '0');
  return base + "." + digits;
}

std::string DiskQuestion(const std::string& prompt, int disk) {
  static const char kMark[] = "<disk_num>";
  const size_t mark_len = sizeof kMark - 1;
  const std::string number = std::to_string(disk);
  std::string out;
  size_t i = 0;
  while (i < prompt.size()) {
    bool hit = prompt.size() - i >= mark_len;
    for (size_t k = 0; hit && k < mark_len; ++k) hit = Lower(prompt[i + k]) == kMark[k];
    if (hit) {
      out += number;
      i += mark_len;
    } else {
      out += prompt[i++];
    }
  }
  return out;
}

bool AgentSourceQualifies(const std::string& source) {
  return EndsWithNoCase(source, ".exe") || EndsWithNoCase(source, ".exe.001");
}

uint32_t ParseDosDate(const std::string& text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (i == text.size()) return 0;
  uint64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    v = v * 10 + uint64_t(text[i] - '0');
    if (v > 0xFFFFFFFFull) return 0;
  }
  if (negative) {
    if (v > 0x80000000ull) return 0;
    return uint32_t(0u - uint32_t(v));
  }
  return uint32_t(v);
}

EntryHeader ParseEntryHeader(const std::string& header) {
  EntryHeader h;
  if (header.find('*') != std::string::npos) {
    h.is_run = true;
    h.run_entry = header;
  }
  h.name = ListItem(header, 0);
  h.dos_date = ParseDosDate(ListItem(header, 1));
  size_t star = h.name.find('*');
  if (star != std::string::npos) {
    h.is_run = true;
    h.run_entry = h.name;
    h.name.erase(star);
  }
  return h;
}

NameProblem EntryNameProblem(const std::string& name) {
  if (name.empty()) return NameProblem::kEmpty;
  if (name.size() > kMaxHeaderText) return NameProblem::kTooLong;
  // First whether the name could reach outside the folder at all: that is
  // the reason the user must hear even when another one holds as well.
  if (name[0] == '\\' || name[0] == '/') return NameProblem::kLeavesFolder;
  if (name.size() >= 2 && name[1] == ':') return NameProblem::kLeavesFolder;  // a drive
  std::vector<std::string> parts;
  for (size_t start = 0;;) {
    const size_t end = name.find_first_of("\\/", start);
    parts.push_back(name.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  for (const std::string& part : parts)
    if (part.find_first_not_of(". ") == std::string::npos && part.find("..") != std::string::npos)
      return NameProblem::kLeavesFolder;
  for (const std::string& part : parts) {
    if (part.find_first_not_of(". ") == std::string::npos) return NameProblem::kBadPart;  // "", ".", ". "
    for (char c : part)
      if (static_cast<unsigned char>(c) < 0x20) return NameProblem::kControlCharacter;
    if (part.find(':') != std::string::npos) return NameProblem::kReservedCharacter;
    if (IsDeviceName(part)) return NameProblem::kDeviceName;
  }
  return NameProblem::kNone;
}

const char* NameProblemText(NameProblem problem) {
  switch (problem) {
    case NameProblem::kNone: return "";
    case NameProblem::kEmpty: return "The file name is empty.";
    case NameProblem::kTooLong: return "The file name is too long.";
    case NameProblem::kLeavesFolder: return "The file name leaves the target folder.";
    case NameProblem::kBadPart: return "The file name has an empty part or a part of dots only.";
    case NameProblem::kControlCharacter: return "The file name holds a control character.";
    case NameProblem::kReservedCharacter: return "The file name holds the character ':'.";
    case NameProblem::kDeviceName: return "The file name is the name of a device.";
  }
  return "The file name is not allowed.";
}

std::string RefusedNamesBoxText(const std::vector<std::string>& texts, uint32_t total) {
  std::string out;
  for (const std::string& t : texts) out += (out.empty() ? "" : "<P><P>") + t;
  if (total > texts.size())
    out += "<P><P>" + std::to_string(total - texts.size()) + " more file names were refused.";
  return out;
}

std::string RefusedNameText(const std::string& target, NameProblem problem) {
  // Bytes of a hostile name that the box cannot show, and an endless name,
  // are shortened to something readable.
  std::string shown;
  for (char c : target) {
    if (shown.size() >= kShownNameLength) {
      shown += "...";
      break;
    }
    shown += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
  }
  return shown + "<P><P>Unable to save Extracted File!<P><P>" + NameProblemText(problem);
}

}  // namespace unpack
