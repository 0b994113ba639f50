/*
 * Exercises the unpack library end to end. Each test builds a setup package in memory with the
 * packwriter helpers and writes it into a fresh temporary folder. It then runs unpack::Extract
 * against two recorders: a DiskSink that writes real files while logging opens, writes and dates,
 * and a Host that logs every report and answers disk questions through a callback. The tests cover
 * round trips, header parsing and name refusal, the agent file, multi-disk sets, damaged or cut
 * packages, bounded streaming, the pump decision and the zlib wrapper. Every run goes through
 * Extract(), which clears the global progress log first, so progress checks see only the last run.
 */
#include "package/unpack.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "package_writer.h"
#include "package/pack_x.h"
#include "package/zlib_open.h"

namespace {

using packwriter::EntrySpec;
using packwriter::PackageSpec;

// ---- fixtures --------------------------------------------------------------

std::string ReadAll(const std::string& path) {
  // Returns whatever could be read, so a missing or unreadable file comes back as an empty string,
  // the same as an empty file.
  std::string s;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
  }
  return s;
}

// Succeeds only if every byte was handed to fwrite and the close also succeeded, since buffered
// data can fail to reach the disk only at fclose.
bool WriteAll(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose is the left operand, so it runs even when ok is false and the handle is released after
  // a short write.
  return std::fclose(f) == 0 && ok;
}

// stat follows links, so a dangling symbolic link counts as missing.
bool PathExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Removes depth first: every entry goes before the folder itself, because rmdir only removes an
// empty folder; a path that cannot be opened as a folder just reaches the final rmdir.
void RemoveTree(const std::string& path) {
  if (DIR* d = ::opendir(path.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      std::string p = path + "/" + n;
      struct stat st;
      // lstat rather than stat, so a symbolic link to a folder is unlinked instead of descended
      // into, and nothing outside the tree is touched.
      if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        RemoveTree(p);
      else
        ::unlink(p.c_str());
    }
    ::closedir(d);
  }
  ::rmdir(path.c_str());
}

// Sorted so tests can compare against a literal list whatever order readdir gives; a missing
// folder yields an empty list.
std::vector<std::string> ListFolder(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(path.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Gives each test its own folder under /tmp, removed with all its contents when the object goes
// out of scope; if mkdtemp fails, path_ stays empty and the destructor removes nothing.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp rewrites the six trailing X characters in place, so this must be a writable array
    // and not a string literal.
    char name[] = "/tmp/unpack_testXXXXXX";
    path_ = ::mkdtemp(name) ? name : "";
  }
  ~TempFolder() {
    if (!path_.empty()) RemoveTree(path_);
  }
  const std::string& path() const { return path_; }
  // Binds tighter than +, so dir / "out/" + name first joins "out/" and then appends name.
  std::string operator/(const std::string& n) const { return path_ + "/" + n; }

 private:
  std::string path_;
};

// A sink on the real file system that also records what it was asked.
class DiskSink : public unpack::FileSink {
 public:
  // Returned as the date of every source file, so a test can tell a date copied from the source
  // apart from one taken from an entry header.
  static constexpr uint32_t kSourceDate = 0x5A2B6C3D;

  // Judged by the real file system, so files left from an earlier step of a test count as
  // existing.
  bool Exists(const std::string& path) override { return PathExists(path); }
  // Creates each ancestor in turn and ignores mkdir errors; success is decided only by whether the
  // whole folder exists afterwards. With fail_folder set it refuses at once, imitating a target
  // folder that cannot be made.
  bool MakeFolder(const std::string& folder) override {
    if (fail_folder) return false;
    // Calls mkdir on every prefix ending at a '/' or at the end; p starts at 1 so the leading '/'
    // of an absolute path is not tried as an empty prefix.
    for (size_t p = 1; p <= folder.size(); ++p)
      if (p == folder.size() || folder[p] == '/') ::mkdir(folder.substr(0, p).c_str(), 0755);
    return PathExists(folder);
  }
  // Logs every open in call order. With store false no file is opened and later writes are only
  // counted; otherwise append picks "ab" or "wb", which is how tests see repeated names extend a
  // file.
  bool Open(const std::string& path, bool append) override {
    opened.push_back(path);
    if (!store) {
      open_path_ = path;
      return true;
    }
    f_ = std::fopen(path.c_str(), append ? "ab" : "wb");
    open_path_ = path;
    return f_ != nullptr;
  }
  // Counts before deciding, so largest_write, the per-file counts and bytes_written include a
  // write that is then failed. Because bytes_written only grows, once the limit is passed every
  // later write on any file fails too.
  bool Write(const char* data, size_t n) override {
    largest_write = std::max(largest_write, n);
    ++writes[open_path_];
    bytes_written += n;
    if (fail_after_bytes && bytes_written > fail_after_bytes) return false;
    // In counting mode every write succeeds; otherwise only a complete fwrite does.
    return !store || std::fwrite(data, 1, n, f_) == n;
  }
  // Stores the date under the path last opened, so a second Close of the same name overwrites it
  // and the last date wins; a path never closed has no entry, and dates[path] then reads 0.
  void Close(uint32_t dos_date) override {
    if (f_) std::fclose(f_);
    f_ = nullptr;
    dates[open_path_] = dos_date;
  }
  // Ignores the path argument: every source reports kSourceDate.
  uint32_t FileDate(const std::string&) override { return kSourceDate; }

  bool store = true;        // false: count bytes only
  bool fail_folder = false;
  // Zero means writes never fail; any other value fails the write that takes the running total
  // past it.
  uint64_t fail_after_bytes = 0;
  // Largest single Write, used to show output is written in bounded pieces.
  size_t largest_write = 0;
  uint64_t bytes_written = 0;
  // Every path passed to Open in call order, repeats included, so tests can inspect each path the
  // unpacker tried.
  std::vector<std::string> opened;
  // Date from the last Close for each path.
  std::map<std::string, uint32_t> dates;
  std::map<std::string, size_t> writes;  // Write calls per file

 private:
  // Only set when store is true; Close checks it before fclose.
  FILE* f_ = nullptr;
  // Path of the latest Open; it keys writes and dates even in counting mode, where no handle
  // exists.
  std::string open_path_;
};

// One record per failed save or refused name, in the order the host heard them; refused tells them
// apart, size is 0 for refusals, and why is kNone for failed saves.
struct SaveReport {
  std::string target;
  uint64_t size;
  bool refused;
  unpack::NameProblem why;
};

// Logs every callback so tests can check order and count. AskForDisk answers false, that is
// Cancel, unless answer is set.
class Host : public unpack::ExtractHost {
 public:
  void Debug(const std::string& line) override { debug.push_back(line); }
  void FolderFailed(const std::string& folder) override { folder_failed.push_back(folder); }
  void SaveFailed(const std::string& target, uint64_t size) override {
    saves_failed.push_back({target, size, false, unpack::NameProblem::kNone});
  }
  void NameRefused(const std::string& target, unpack::NameProblem why) override {
    saves_failed.push_back({target, 0, true, why});
  }
  void BeginDiskChange() override { ++disk_changes; }
  void Eject(const std::string& next) override { ejected.push_back(next); }
  bool AskForDisk(const std::string& question) override {
    questions.push_back(question);
    // questions.size() is read after the push, so answer gets 1 for the first question, 2 for the
    // second, and so on.
    return answer ? answer(questions.size()) : false;
  }
  // A line shorter than prefix is compared whole against prefix and therefore cannot match.
  bool HasDebug(const std::string& prefix) const {
    for (const auto& l : debug)
      if (l.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
  }

  std::function<bool(size_t)> answer;  // nth question -> OK?
  std::vector<std::string> debug, folder_failed, ejected, questions;
  std::vector<SaveReport> saves_failed;
  // Incremented by each BeginDiskChange; the disk tests expect one per later disk reached.
  int disk_changes = 0;
};

// Progress calls of the last extraction (the callback is a plain pointer).
std::vector<std::pair<int, int64_t>> g_progress;
// Keeps only the kind and the first value; the other arguments are dropped, and the progress
// checks compare only these two.
void RecordProgress(int kind, int64_t first, int64_t, const std::string&, int64_t, int64_t) {
  g_progress.emplace_back(kind, first);
}

// A small image with the stub layout ("MZ", "PE" at 256).
std::string StubImage(size_t size = 1024) {
  // The 0x90 filler fills the image; size must be at least 260 so the replacements below fall
  // inside it.
  std::string img(size, '\x90');
  img[0] = 'M';
  img[1] = 'Z';
  // Clears bytes 248 to 255, where the agent test later reads values the writer fills in.
  img.replace(248, 8, std::string(8, '\0'));
  // The explicit length 4 keeps the two embedded NUL bytes; without it the literal would end at
  // "PE".
  img.replace(256, 4, std::string("PE\0\0", 4));
  return img;
}

// Deterministic random bytes: the same seed gives the same string, so content is reproducible and
// compresses poorly.
std::string Noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  // char(rng()) keeps the low 8 bits of each 32-bit draw.
  for (auto& c : s) c = char(rng());
  return s;
}

// Five entries covering what the round trips need: a small text file, a compressed run entry with
// arguments after '*', a stored entry, an empty file with date 0, and a name beginning with digits
// and '#' that must be kept literally.
PackageSpec BasicSpec() {
  PackageSpec spec;
  spec.stub = StubImage();
  spec.web.agent_file_name = "agent_au.exe";
  spec.entries.push_back(packwriter::File("readme.txt", "Read me first.\r\n", 0x52A16B4C));
  // Saved as engine.exe; the whole text, arguments included, becomes run_entry.
  spec.entries.push_back(packwriter::File("engine.exe*/silent /log", Noise(70000, 1), 0x52A16B4D));
  EntrySpec stored = packwriter::File("data.bin", Noise(5000, 2), 0x52A16B4E);
  stored.compress = false;
  spec.entries.push_back(stored);
  spec.entries.push_back(packwriter::File("empty.txt", "", 0));
  spec.entries.push_back(packwriter::File("12#prefixed.dat", std::string(100000, 'z'), 7));
  return spec;
}

// Uses EXPECT because the helper returns a value; on failure the test still goes on with empty
// bytes and the writer's error text is printed.
std::string Build(const PackageSpec& spec) {
  std::string err;
  std::string bytes = packwriter::BuildPackage(spec, &err);
  EXPECT_FALSE(bytes.empty()) << err;
  return bytes;
}

// Bundles the result, sink and host, so every run starts with fresh recorders and a test inspects
// one object afterwards.
struct Outcome {
  unpack::ExtractResult result;
  DiskSink sink;
  Host host;
};

// '/' as the separator makes target paths match the POSIX paths the tests build; the prompt
// carries the <DISK_NUM> mark that the disk tests expect to be filled in.
unpack::ExtractRequest Request(const std::string& source, const std::string& target) {
  unpack::ExtractRequest rq;
  rq.source = source;
  rq.target_folder = target;
  rq.separator = '/';
  rq.progress = &RecordProgress;
  rq.prompt_text = "Please insert <B>DISK #<DISK_NUM></B> and press OK to continue";
  return rq;
}

// g_progress is cleared first because the callback is a plain function pointer writing to a
// global; without this, several runs in one test would pile up calls.
void Extract(Outcome& run, const unpack::ExtractRequest& rq) {
  g_progress.clear();
  run.result = unpack::Extract(rq, run.sink, run.host);
}

// Offsets of the entries' length fields, as the writer's reader sees them.
std::vector<int64_t> EntryOffsets(const std::string& bytes) {
  MemorySource src(bytes);
  packwriter::PackageContents c;
  EXPECT_TRUE(packwriter::ReadPackageContents(src, false, false, &c));
  std::vector<int64_t> at;
  for (const auto& e : c.entries) at.push_back(e.offset);
  return at;
}

// Writes v lowest byte first, e.g. 0x80000000 becomes the bytes 00 00 00 80.
void Poke32(std::string& s, int64_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[size_t(at) + i] = char(v >> (8 * i));
}

// ---- round trips -----------------------------------------------------------

TEST(UnpackExtract, RoundTripsEveryEntryByteForByteWithDates) {
  // Checks the saved names, each file's bytes and close date against the spec, and the exact
  // progress sequence.
  TempFolder dir;
  PackageSpec spec = BasicSpec();
  ASSERT_TRUE(WriteAll(dir / "setup.exe", Build(spec)));
  Outcome run;
  Extract(run, Request(dir / "setup.exe", dir / "out"));

  EXPECT_TRUE(run.result.checksum_good);
  EXPECT_FALSE(run.result.damaged) << run.result.damage;
  EXPECT_EQ(run.result.run_entry, "engine.exe*/silent /log");
  EXPECT_TRUE(run.result.SafeToRun());
  EXPECT_EQ(run.result.files_saved, 5u);
  EXPECT_EQ(ListFolder(dir / "out"),
            (std::vector<std::string>{"12#prefixed.dat", "data.bin", "empty.txt", "engine.exe", "readme.txt"}));
  for (const auto& e : spec.entries) {
    // The saved name stops at '*'; the mark and any arguments belong only to run_entry.
    std::string name = e.name.substr(0, e.name.find('*'));
    EXPECT_EQ(ReadAll(dir / "out/" + name), e.content) << name;
    EXPECT_EQ(run.sink.dates[dir / "out/" + name], e.dos_datetime) << name;
  }
  EXPECT_TRUE(run.host.HasDebug("FileInfo.FilesCount=5"));
  // reset(0), reset(FileCount), one step per new file.
  std::vector<std::pair<int, int64_t>> want = {{kProgressReset, 0}, {kProgressReset, 5}};
  // Five steps because all five names are new to the target folder.
  for (int i = 0; i < 5; ++i) want.emplace_back(kProgressStep, 0);
  EXPECT_EQ(g_progress, want);
  EXPECT_TRUE(run.host.saves_failed.empty());
}

// A name seen again is opened for appending, and so is a file already present in the target; only
// a name that creates a new file counts as a progress step.
TEST(UnpackExtract, RepeatedNamesAppendAndStepOnce) {
  TempFolder dir;
  PackageSpec spec;
  spec.entries.push_back(packwriter::File("log.txt", "first,", 11));
  spec.entries.push_back(packwriter::File("other.txt", "x", 0));
  spec.entries.push_back(packwriter::File("log.txt", "second", 22));
  ASSERT_TRUE(WriteAll(dir / "setup.exe", Build(spec)));
  ASSERT_TRUE(WriteAll(dir / "out_existing", ""));  // (unrelated file)
  ::mkdir((dir / "out").c_str(), 0755);
  ASSERT_TRUE(WriteAll(dir / "out/other.txt", "old-"));
  Outcome run;
  Extract(run, Request(dir / "setup.exe", dir / "out"));
  EXPECT_EQ(ReadAll(dir / "out/log.txt"), "first,second");
  EXPECT_EQ(ReadAll(dir / "out/other.txt"), "old-x");  // an existing file is extended too
  // The second log.txt entry's date wins, because the sink keeps the date of the last Close.
  EXPECT_EQ(run.sink.dates[dir / "out/log.txt"], 22u);
  // Only log.txt was new: reset, reset, one step.
  EXPECT_EQ(g_progress.size(), 3u);
  EXPECT_TRUE(run.result.run_entry.empty());
  EXPECT_FALSE(run.result.SafeToRun());  // nothing to run
}

// 250000 bytes in 100000-byte pieces give three entries of 100000, 100000 and 50000; the first
// keeps the plain name and the others get a five-digit counter starting at 00002.
TEST(UnpackExtract, PiecesComeOutAsSeparateFiles) {
  TempFolder dir;
  PackageSpec spec;
  std::string big = Noise(250000, 3);
  for (const auto& p : packwriter::SplitIntoPieces(packwriter::File("big.cab", big, 5), 100000))
    spec.entries.push_back(p);
  ASSERT_EQ(spec.entries.size(), 3u);
  ASSERT_TRUE(WriteAll(dir / "setup.exe", Build(spec)));
  Outcome run;
  Extract(run, Request(dir / "setup.exe", dir / "out"));
  EXPECT_EQ(ListFolder(dir / "out"), (std::vector<std::string>{"big.cab", "big.cab.00002", "big.cab.00003"}));
  EXPECT_EQ(ReadAll(dir / "out/big.cab"), big.substr(0, 100000));
  EXPECT_EQ(ReadAll(dir / "out/big.cab.00003"), big.substr(200000));
}

// An entry whose payload has no NUL byte, or whose header text is empty, is skipped without
// damage, without a save and without a report.
TEST(UnpackExtract, EntriesWithoutHeaderAreSkipped) {
  TempFolder dir;
  PackageSpec spec;
  EntrySpec no_nul = packwriter::File("x", "");
  no_nul.raw_payload = std::string("no nul byte in here");
  no_nul.compress = false;
  EntrySpec empty_header = packwriter::File("y", "content");
  empty_header.header = std::string();
  spec.entries = {no_nul, empty_header, packwriter::File("kept.txt", "k")};
  ASSERT_TRUE(WriteAll(dir / "setup.exe", Build(spec)));
  Outcome run;
  Extract(run, Request(dir / "setup.exe", dir / "out"));
  EXPECT_FALSE(run.result.damaged);
  EXPECT_EQ(ListFolder(dir / "out"), std::vector<std::string>{"kept.txt"});
  EXPECT_EQ(run.result.files_saved, 1u);
}

// A longer trailer ends the entries where it begins (its first bytes are
// never read as one more entry); a shorter one is not a whole trailer, so
// the package is damaged and nothing is written.
TEST(UnpackExtract, TrailerLengthDecidesWhereEntriesEnd) {
  // 74 is the shortest length accepted here; 73 and below make the package damaged with nothing
  // saved.
  struct Case { uint32_t length; bool damaged; } cases[] = {
      {74, false}, {75, false}, {90, false}, {300, false}, {73, true}, {60, true}};
  for (const auto& c : cases) {
    TempFolder dir;
    PackageSpec spec = BasicSpec();
    spec.trailer_length = c.length;
    ASSERT_TRUE(WriteAll(dir / "setup.exe", Build(spec)));
    Outcome run;
    Extract(run, Request(dir / "setup.exe", dir / "out"));
    EXPECT_EQ(run.result.damaged, c.damaged) << c.length << " " << run.result.damage;
    EXPECT_EQ(run.result.files_saved, c.damaged ? 0u : 5u) << c.length;
    EXPECT_EQ(run.result.SafeToRun(), !c.damaged) << c.length;
  }
}

// With the end pointer set, 3000 bytes appended after the package do not stop the unpacker from
// finding its entries.
TEST(UnpackExtract, EndPointerWithDataAfterThePackage) {
  TempFolder dir;
  PackageSpec spec = BasicSpec();
  spec.set_end_pointer = true;
  spec.append_data = Noise(3000, 9);  // a signature, say
  ASSERT_TRUE(WriteAll(dir / "setup.exe", Build(spec)));
  Outcome run;
  Extract(run, Request(dir / "setup.exe", dir / "out"));
  EXPECT_FALSE(run.result.damaged) << run.result.damage;
  EXPECT_EQ(run.result.files_saved, 5u);
}

// ---- the header text ---------------------------------------------------------

TEST(UnpackHeader, ParsesNameDateAndRunMark) {
  // A '*' ending the name sets is_run and run_entry is the name with its arguments; a '*' in the
  // date field sets is_run with the whole header as run_entry. Dates that are not plain decimal or
  // exceed 32 bits give 0, "-1" gives 0xFFFFFFFF, the first character is the delimiter, and a '#'
  // inside a '|' header stays in the name.
  struct Case {
    const char* header;
    const char* name;
    uint32_t date;
    bool run;
    const char* run_entry;
  } cases[] = {
      {"|a.txt|1234|", "a.txt", 1234, false, ""},
      {"|engine.exe*|0|", "engine.exe", 0, true, "engine.exe*"},
      {"|engine.exe*/s /v=\"x\"|99|", "engine.exe", 99, true, "engine.exe*/s /v=\"x\""},
      {"|a.txt|12*|", "a.txt", 0, true, "|a.txt|12*|"},  // star outside the name: the header
      {"#b.txt#4294967295#", "b.txt", 4294967295u, false, ""},
      {"|c.txt|-1|", "c.txt", 0xFFFFFFFFu, false, ""},
      {"|d.txt|12x|", "d.txt", 0, false, ""},
      {"|e.txt|", "e.txt", 0, false, ""},
      {"|f.txt|4294967296|", "f.txt", 0, false, ""},
      {"|12#g.txt|5|", "12#g.txt", 5, false, ""},
  };
  for (const auto& c : cases) {
    unpack::EntryHeader h = unpack::ParseEntryHeader(c.header);
    EXPECT_EQ(h.name, c.name) << c.header;
    EXPECT_EQ(h.dos_date, c.date) << c.header;
    EXPECT_EQ(h.is_run, c.run) << c.header;
    EXPECT_EQ(h.run_entry, c.run_entry) << c.header;
  }
}

// Device names: CON, PRN, AUX, NUL, the console and clock devices, and COM
// and LPT with a digit 0..9 or a superscript 1, 2, 3 (0xB9, 0xB2, 0xB3), in
// any case, with or without an extension, blanks before the dot ignored.
TEST(UnpackHeader, DeviceNames) {
  struct Case { std::string name; bool device; } cases[] = {
      {"COM0", true},          {"com0.txt", true},       {"LPT0", true},       {"lpt0.log", true},
      {"COM\xB9", true},       {"com\xB2.txt", true},    {"Com\xB3", true},    {"LPT\xB9", true},
      {"lpt\xB2.dat", true},   {"lPt\xB3.x.y", true},     {"COM\xB9 .txt", true},
      {"sub\\com\xB3", true}, {"COM9", true},           {"lpt5.txt", true},   {"nul", true},
      {"CLOCK$", true},        {"conout$.x", true},
      {"COM\xB4", false},      {"COM\xB0", false},       {"COM\xBC", false},   {"LPT\xB1", false},
      {"COM\xB9\xB9", false},  {"COMX", false},           {"COM", false},       {"COM10", false},
      {"LPT\xB3x", false},     {"xCOM\xB9", false},       {"COM\xB9x.txt", false},
  };
  for (const auto& c : cases) {
    // Both entry points must agree: kDeviceName exactly when the case is a device, and
    // IsSafeEntryName false exactly then.
    EXPECT_EQ(unpack::EntryNameProblem(c.name) == unpack::NameProblem::kDeviceName, c.device) << c.name;
    EXPECT_EQ(unpack::IsSafeEntryName(c.name), !c.device) << c.name;
  }
}

// The reason given for each kind of refused name, the most serious first.
TEST(UnpackHeader, NameProblems) {
  using P = unpack::NameProblem;
  // When a name breaks several rules the most serious is reported, so "..\\CON" gives
  // kLeavesFolder rather than kDeviceName.
  struct Case { std::string name; P problem; } cases[] = {
      {"a.txt", P::kNone},
      {"", P::kEmpty},
      {std::string(unpack::kMaxHeaderText + 1, 'n'), P::kTooLong},
      {"..", P::kLeavesFolder},
      {"..\\x", P::kLeavesFolder},
      {"a/../../x", P::kLeavesFolder},
      {"\\x.txt", P::kLeavesFolder},
      {"/etc/passwd", P::kLeavesFolder},
      {"C:x.txt", P::kLeavesFolder},
      {"..\\CON", P::kLeavesFolder},      // leaving the folder is told first
      {"x\x01\\..\\..\\y", P::kLeavesFolder},
      {".", P::kBadPart},
      {"a\\\\b", P::kBadPart},
      {"a\\", P::kBadPart},
      {"a\\ . \\b", P::kBadPart},
      {"x\x01y", P::kControlCharacter},
      {"x\ty", P::kControlCharacter},
      {"x\x1F", P::kControlCharacter},
      {"a.txt:stream", P::kReservedCharacter},
      {"sub\\aux", P::kDeviceName},
      {"LPT\xB2", P::kDeviceName},
  };
  for (const auto& c : cases) EXPECT_EQ(unpack::EntryNameProblem(c.name), c.problem) << c.name;
  // Each problem has its own text, and only leaving the folder says so.
  std::set<std::string> texts;
  for (P p : {P::kEmpty, P::kTooLong, P::kLeavesFolder, P::kBadPart, P::kControlCharacter,
              P::kReservedCharacter, P::kDeviceName}) {
    const std::string text = unpack::NameProblemText(p);
    EXPECT_FALSE(text.empty());
    EXPECT_TRUE(texts.insert(text).second) << text;
    // Only the kLeavesFolder message may contain the word "leaves".
    EXPECT_EQ(text.find("leaves") != std::string::npos, p == P::kLeavesFolder) << text;
  }
}

TEST(UnpackHeader, RefusedNameBoxTexts) {
  using P = unpack::NameProblem;
  EXPECT_EQ(unpack::RefusedNameText("C:\\T\\CON", P::kDeviceName),
            "C:\\T\\CON<P><P>Unable to save Extracted File!<P><P>The file name is the name of a device.");
  EXPECT_EQ(unpack::RefusedNameText("C:\\T\\a\x01\x1F", P::kControlCharacter),
            "C:\\T\\a?" "?<P><P>Unable to save Extracted File!<P><P>The file name holds a control character.");
  // A 5000-character name is shown as its first kShownNameLength characters followed by "...".
  const std::string shown = unpack::RefusedNameText(std::string(5000, 'n'), P::kTooLong);
  EXPECT_EQ(shown.substr(0, unpack::kShownNameLength + 3), std::string(unpack::kShownNameLength, 'n') + "...");
  // The count is the total refused; names beyond those listed are summed, so one name listed out
  // of 5 gives "4 more", and an empty list gives an empty string.
  EXPECT_EQ(unpack::RefusedNamesBoxText({"A", "B"}, 2), "A<P><P>B");
  EXPECT_EQ(unpack::RefusedNamesBoxText({"A"}, 5), "A<P><P>4 more file names were refused.");
  EXPECT_EQ(unpack::RefusedNamesBoxText({}, 0), "");
}

// The safe list holds near misses: "a..b" and ".hidden" have dots but no ".." part, "console.txt"
// and "com10" are not device names, and "sub\\b.txt" stays inside the folder.
TEST(UnpackHeader, NameSafety) {
  const char* safe[] = {"a.txt", "12#setup.exe", "sub\\b.txt", "a..b", ".hidden", "big.cab.00002",
                        "console.txt", "com10", "x y.txt"};
  const char* unsafe[] = {"", "..", ".", "...", ". .", "..\\x.txt", "../x.txt", "a\\..\\..\\x",
                          "a/../../x", "\\x.txt", "/etc/passwd", "\\\\server\\share\\x", "C:x.txt",
                          "c:\\windows\\x.dll", "a.txt:stream", "a\\\\b", "a\\", "CON", "nul.txt",
                          "Com1", "lpt9.log", "sub\\aux", "x\x01y", "x\ty"};
  for (const char* n : safe) EXPECT_TRUE(unpack::IsSafeEntryName(n)) << n;
  for (const char* n : unsafe) EXPECT_FALSE(unpack::IsSafeEntryName(n)) << n;
}

// The hostile entry sits between two good ones, so each case shows that extraction goes on after
// the refusal and that the later run entry is still not recorded.
TEST(UnpackExtract, HostileNamesNeverLeaveTheFolderAndBlockTheRun) {
  const char* hostile[] = {"../escaped.txt", "..\\escaped.txt", "/tmp/unpack_abs_escape.txt",
                           "C:\\escaped.txt", "sub/../../escaped.txt", ".."};
  for (const char* name : hostile) {
    TempFolder dir;
    PackageSpec spec;
    spec.entries.push_back(packwriter::File("before.txt", "1"));
    EntrySpec bad = packwriter::File("x", "evil");
    // Sets the header text directly, so the name reaches the unpacker exactly as written.
    bad.header = std::string("|") + name + "|0|";
    spec.entries.push_back(bad);
    spec.entries.push_back(packwriter::File("engine.exe*", "2"));
    ASSERT_TRUE(WriteAll(dir / "setup.exe", Build(spec)));
    Outcome run;
    Extract(run, Request(dir / "setup.exe", dir / "out"));
    EXPECT_FALSE(PathExists(dir / "escaped.txt")) << name;
    // Checked in every case, since the absolute-path name aims at this location.
    EXPECT_FALSE(PathExists("/tmp/unpack_abs_escape.txt")) << name;
    EXPECT_EQ(ListFolder(dir.path()), (std::vector<std::string>{"out", "setup.exe"})) << name;
    // Extraction went on, like after a failed save, and no engine may run.
    EXPECT_EQ(ListFolder(dir / "out"), (std::vector<std::string>{"before.txt", "engine.exe"})) << name;
    EXPECT_EQ(run.result.refused_names, 1u) << name;
    EXPECT_TRUE(run.result.run_entry.empty()) << name;
    EXPECT_TRUE(run.result.checksum_good) << name;
    EXPECT_FALSE(run.result.SafeToRun()) << name;
    ASSERT_EQ(run.host.saves_failed.size(), 1u) << name;
    EXPECT_TRUE(run.host.saves_failed[0].refused);
    EXPECT_EQ(run.host.saves_failed[0].why, unpack::NameProblem::kLeavesFolder) << name;
    // No path given to the sink may contain "..", so the refusal comes before Open.
    for (const auto& p : run.sink.opened) EXPECT_EQ(p.find(".."), std::string::npos) << p;
  }
}

// The name alone is kMaxHeaderText characters, so the whole header with delimiters and date is
// longer and is reported as kTooLong.
TEST(UnpackExtract, OverlongHeaderIsRefused) {
  TempFolder dir;
  PackageSpec spec;
  EntrySpec bad = packwriter::File("x", "data");
  bad.header = "|" + std::string(unpack::kMaxHeaderText, 'n') + "|0|";
  spec.entries = {bad, packwriter::File("ok.txt", "ok")};
  ASSERT_TRUE(WriteAll(dir / "setup.exe", Build(spec)));
  Outcome run;
  Extract(run, Request(dir / "setup.exe", dir / "out"));
  EXPECT_EQ(run.result.refused_names, 1u);
  EXPECT_EQ(ListFolder(dir / "out"), std::vector<std::string>{"ok.txt"});
  ASSERT_EQ(run.host.saves_failed.size(), 1u);
  EXPECT_EQ(run.host.saves_failed[0].why, unpack::NameProblem::kTooLong);
}

// Every refused name reaches the host with its own reason, whatever came
// before it (a failed save, another refusal), and each keeps the program
// from running.
TEST(UnpackExtract, EveryRefusedNameIsReportedWithItsReason) {
  TempFolder dir;
  PackageSpec spec;
  // Builds an entry whose header carries name unchanged, with date 0.
  auto named = [](const std::string& name) {
    EntrySpec e = packwriter::File("x", "data");
    e.header = "|" + name + "|0|";
    return e;
  };
  // missing_sub/a.txt fails as a save because its folder is never created; it stands in the
  // expected list with kNone as the one non-refusal.
  spec.entries = {packwriter::File("missing_sub/a.txt", "aaaa"), named("CON"), named("x\x01y.txt"),
                  named("a.txt:stream"), named("..\\up.txt"), named("LPT\xB9.log"),
                  packwriter::File("engine.exe*", "e")};
  ASSERT_TRUE(WriteAll(dir / "setup.exe", Build(spec)));
  Outcome run;
  Extract(run, Request(dir / "setup.exe", dir / "out"));
  using P = unpack::NameProblem;
  const std::vector<std::pair<std::string, P>> want = {
      {"missing_sub/a.txt", P::kNone},      {"CON", P::kDeviceName},
      {"x\x01y.txt", P::kControlCharacter}, {"a.txt:stream", P::kReservedCharacter},
      {"..\\up.txt", P::kLeavesFolder},     {"LPT\xB9.log", P::kDeviceName}};
  ASSERT_EQ(run.host.saves_failed.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(run.host.saves_failed[i].target, dir / "out/" + want[i].first) << i;
    EXPECT_EQ(run.host.saves_failed[i].refused, want[i].second != P::kNone) << i;
    EXPECT_EQ(run.host.saves_failed[i].why, want[i].second) << i;
  }
  // Failed saves and refusals are counted apart: one save failure against five refusals.
  EXPECT_EQ(run.result.failed_saves, 1u);
  EXPECT_EQ(run.result.refused_names, 5u);
  EXPECT_TRUE(run.result.run_entry.empty());
  EXPECT_FALSE(run.result.SafeToRun());
}

TEST(UnpackExtract, FailedSavesAreReportedAndExtractionGoesOn) {
  TempFolder dir;
  PackageSpec spec;
  spec.entries = {packwriter::File("missing_sub/a.txt", "aaaa"), packwriter::File("b.txt", "bb"),
                  packwriter::File("engine.exe*", "e")};
  ASSERT_TRUE(WriteAll(dir / "setup.exe", Build(spec)));
  {
    // A folder named inside an entry is never created: that save fails.
    Outcome run;
    Extract(run, Request(dir / "setup.exe", dir / "out"));
    ASSERT_EQ(run.host.saves_failed.size(), 1u);
    EXPECT_FALSE(run.host.saves_failed[0].refused);
    EXPECT_EQ(run.host.saves_failed[0].target, dir / "out/missing_sub/a.txt");
    // size is the entry's content length, 4 for "aaaa", even though nothing was written.
    EXPECT_EQ(run.host.saves_failed[0].size, 4u);
    EXPECT_EQ(ListFolder(dir / "out"), (std::vector<std::string>{"b.txt", "engine.exe"}));
    // A failed save is no damage: the run entry stays.
    EXPECT_EQ(run.result.run_entry, "engine.exe*");
    EXPECT_EQ(run.result.failed_saves, 1u);
  }
  {
    // The target folder cannot be made: reported, then every save fails.
    Outcome run;
    run.sink.fail_folder = true;
    // MakeFolder refuses, so each of the three entries is reported as a failed save and none is
    // counted as saved.
    Extract(run, Request(dir / "setup.exe", dir / "no/such/folder"));
    EXPECT_EQ(run.host.folder_failed, std::vector<std::string>{dir / "no/such/folder"});
    EXPECT_EQ(run.host.saves_failed.size(), 3u);
    EXPECT_EQ(run.result.failed_saves, 3u);
    EXPECT_EQ(run.result.files_saved, 0u);
  }
}

// The sink fails the write that takes the total past 100000 bytes inside the 300000-byte file; the
// save is reported with its full size and no date 77 is recorded.
TEST(UnpackExtract, WriteFailureMidFileLeavesNoDate) {
  TempFolder dir;
  PackageSpec spec;
  spec.entries = {packwriter::File("big.bin", Noise(300000, 4), 77), packwriter::File("c.txt", "c", 88)};
  ASSERT_TRUE(WriteAll(dir / "setup.exe", Build(spec)));
  Outcome run;
  run.sink.fail_after_bytes = 100000;
  Extract(run, Request(dir / "setup.exe", dir / "out"));
  // At least one, because c.txt may fail too: the sink's running total is already past the limit.
  ASSERT_GE(run.host.saves_failed.size(), 1u);
  EXPECT_EQ(run.host.saves_failed[0].size, 300000u);
  EXPECT_EQ(run.sink.dates[dir / "out/big.bin"], 0u);
}

// ---- agent file --------------------------------------------------------------

TEST(UnpackAgent, WrittenOnlyForExeSourcesAnyCase) {
  // Only the source's extension decides: ".exe" or ".exe.001", in any letter case; other disk
  // numbers, other extensions and ".exe1" do not count.
  struct Case {
    const char* file;
    bool made;
  } cases[] = {{"setup.exe", true}, {"SETUP.EXE", true}, {"setup.Exe.001", true},
               {"setup.bin", false}, {"setup.exe.002", false}, {"setup.exe1", false}};
  for (const auto& c : cases) {
    TempFolder dir;
    ASSERT_TRUE(WriteAll(dir / c.file, Build(BasicSpec())));
    Outcome run;
    unpack::ExtractRequest rq = Request(dir / c.file, dir / "out");
    rq.agent_name = "C:\\some\\folder\\agent_au.exe";  // folder part ignored
    Extract(run, rq);
    EXPECT_EQ(run.result.agent_written, c.made) << c.file;
    EXPECT_EQ(PathExists(dir / "out/agent_au.exe"), c.made) << c.file;
  }
  // A four-digit disk suffix does not qualify either.
  EXPECT_FALSE(unpack::AgentSourceQualifies(".exe.0011"));
}

// The agent is the source's bytes up to the start of the entries, the image plus header blocks,
// followed by a new trailer, with the field at 252 cleared and the one at 248 kept.
TEST(UnpackAgent, ImageAndHeaderBlocksWithAgentTrailer) {
  TempFolder dir;
  PackageSpec spec = BasicSpec();
  spec.set_end_pointer = true;
  spec.append_data = "SIGNATURE";
  spec.option_bits = kOptShowActivityBar;
  spec.creates_agent = true;
  spec.web.update_url = "http://example.invalid/upd";
  const std::string setup = Build(spec);
  ASSERT_TRUE(WriteAll(dir / "setup.exe", setup));
  Outcome run;
  unpack::ExtractRequest rq = Request(dir / "setup.exe", dir / "out");
  rq.agent_name = "agent_au.exe";
  Extract(run, rq);
  ASSERT_TRUE(run.result.agent_written);

  const std::string agent = ReadAll(dir / "out/agent_au.exe");
  TGFileInfo src_info(dir / "setup.exe");
  const size_t header_end = src_info.Trailer().PackageStart();  // past the header blocks
  // Only kTrailerSize bytes follow the copied head, so no entry is copied.
  ASSERT_EQ(agent.size(), header_end + kTrailerSize);
  std::string head = setup.substr(0, header_end);
  ASSERT_NE(head.substr(252, 4), std::string(4, '\0'));  // the source has its pointer set
  // The agent's copy of the field at 252 is expected cleared, matching the agent having nothing
  // after its trailer.
  head.replace(252, 4, std::string(4, '\0'));
  EXPECT_EQ(agent.substr(0, header_end), head);
  EXPECT_EQ(agent.substr(248, 4), setup.substr(248, 4));

  // The expected trailer is the source's own, marked as an agent and given length 74.
  PackageTrailer want;
  ASSERT_TRUE(ReadTrailer(dir / "setup.exe", &want));
  want.SetIsAutoUpdateAgent(1);
  want.SetTrailerLength(74);
  EXPECT_EQ(agent.substr(header_end), want.ToBytes());

  TGFileInfo info(dir / "out/agent_au.exe");
  EXPECT_TRUE(info.IsAutoUpdateAgent());
  EXPECT_EQ(info.UpdateUrl(), "http://example.invalid/upd");
  EXPECT_TRUE(info.ShowActivityBar());
  // The agent's date comes from the sink's FileDate for the source, not from any entry header.
  EXPECT_EQ(run.sink.dates[dir / "out/agent_au.exe"], DiskSink::kSourceDate);
  EXPECT_TRUE(run.host.HasDebug("0 New AU-Agent: " + dir / "out/agent_au.exe"));
}

TEST(UnpackAgent, HostileAgentNameIsRefused) {
  TempFolder dir;
  ASSERT_TRUE(WriteAll(dir / "setup.exe", Build(BasicSpec())));
  Outcome run;
  unpack::ExtractRequest rq = Request(dir / "setup.exe", dir / "out");
  rq.agent_name = "..";
  Extract(run, rq);
  EXPECT_FALSE(run.result.agent_written);
  EXPECT_EQ(run.result.refused_names, 1u);
  EXPECT_FALSE(run.result.SafeToRun());
}

// ---- disk sets ---------------------------------------------------------------

TEST(UnpackDisks, NamesAndQuestions) {
  // Only one trailing ".NNN" is removed: ".001.exe" stays whole, "x.001.001" loses just the last
  // part, and ".001" leaves an empty base. DiskFileName pads to three digits without cutting, so
  // 1000 gives ".1000"; DiskQuestion replaces every <DISK_NUM> in any case and leaves an unclosed
  // mark alone.
  EXPECT_EQ(unpack::DiskBaseName("D:\\setup.exe.001"), "D:\\setup.exe");
  EXPECT_EQ(unpack::DiskBaseName("D:\\setup.exe"), "D:\\setup.exe");
  EXPECT_EQ(unpack::DiskBaseName("D:\\setup.001.exe"), "D:\\setup.001.exe");
  EXPECT_EQ(unpack::DiskBaseName("x.001.001"), "x.001");
  EXPECT_EQ(unpack::DiskBaseName("setup.EXE.001"), "setup.EXE");
  EXPECT_EQ(unpack::DiskBaseName(".001"), "");
  EXPECT_EQ(unpack::DiskFileName("D:\\setup.exe", 2), "D:\\setup.exe.002");
  EXPECT_EQ(unpack::DiskFileName("a", 45), "a.045");
  EXPECT_EQ(unpack::DiskFileName("a", 1000), "a.1000");
  EXPECT_EQ(unpack::DiskQuestion("Insert <B>DISK #<DISK_NUM></B>", 2), "Insert <B>DISK #2</B>");
  EXPECT_EQ(unpack::DiskQuestion("<disk_num>/<Disk_Num>", 12), "12/12");
  EXPECT_EQ(unpack::DiskQuestion("no mark <DISK_NUM", 3), "no mark <DISK_NUM");
}

// dir is declared first, so it is destroyed after the other members and its files are removed
// last.
struct DiskSet {
  TempFolder dir;
  PackageSpec spec;
  std::vector<std::string> files;
};

// Seven entries: six 20000-byte random files with dates 1 to 6 and a run entry, spread by the
// writer over the disks. A failed ASSERT here only returns from the helper, so callers check
// set.files themselves.
void MakeSet(DiskSet& set, bool cd, int disks = 3) {
  set.spec.stub = StubImage();
  for (int i = 0; i < 6; ++i)
    set.spec.entries.push_back(packwriter::File("f" + std::to_string(i) + ".bin", Noise(20000, 10 + i), i + 1));
  set.spec.entries.push_back(packwriter::File("engine.exe*/x", "engine"));
  packwriter::DiskSetOptions opt;
  opt.disks = disks;
  opt.cd = cd;
  std::string err;
  ASSERT_TRUE(packwriter::BuildDiskSetFiles(set.spec, opt, set.dir / "setup.exe", &set.files, &err)) << err;
}

// The six data files are compared byte for byte; the run entry is checked through run_entry alone.
void ExpectAllExtracted(const DiskSet& set, const Outcome& run) {
  EXPECT_TRUE(run.result.checksum_good);
  EXPECT_FALSE(run.result.damaged) << run.result.damage;
  EXPECT_EQ(run.result.files_saved, set.spec.entries.size());
  for (size_t i = 0; i < 6; ++i)
    EXPECT_EQ(ReadAll(set.dir / "out/f" + std::to_string(i) + ".bin"), set.spec.entries[i].content);
  EXPECT_EQ(run.result.run_entry, "engine.exe*/x");
}

TEST(UnpackDisks, AllPresentNoQuestion) {
  DiskSet set;
  MakeSet(set, false);
  ASSERT_EQ(set.files.size(), 3u);
  Outcome run;
  Extract(run, Request(set.dir / "setup.exe", set.dir / "out"));
  ExpectAllExtracted(set, run);
  // All three disk files were read; with every file present there is neither a question nor an
  // Eject, yet each later disk still calls BeginDiskChange.
  EXPECT_EQ(run.result.disks, 3);
  EXPECT_TRUE(run.host.questions.empty());
  EXPECT_TRUE(run.host.ejected.empty());
  EXPECT_EQ(run.host.disk_changes, 2);
  // reset(0), reset(7), 7 new files, 2 disk changes.
  EXPECT_EQ(g_progress.size(), 2u + 7u + 2u);
}

TEST(UnpackDisks, MissingDiskIsAskedForUntilItArrives) {
  DiskSet set;
  MakeSet(set, false);
  const std::string disk3 = ReadAll(set.dir / "setup.exe.003");
  ::unlink((set.dir / "setup.exe.003").c_str());
  Outcome run;
  // Answers OK every time but restores disk 3 only at the second question, so the unpacker must
  // ask again after an OK that brought no disk.
  run.host.answer = [&](size_t n) {
    if (n == 2) WriteAll(set.dir / "setup.exe.003", disk3);  // inserted on the second request
    return true;
  };
  Extract(run, Request(set.dir / "setup.exe", set.dir / "out"));
  ExpectAllExtracted(set, run);
  ASSERT_EQ(run.host.questions.size(), 2u);
  EXPECT_EQ(run.host.questions[0], "Please insert <B>DISK #3</B> and press OK to continue");
  // Eject is called once, for the disk that finally arrived.
  EXPECT_EQ(run.host.ejected, std::vector<std::string>{set.dir / "setup.exe.003"});
}

TEST(UnpackDisks, CancelEndsTheRunWithoutRunEntry) {
  DiskSet set;
  MakeSet(set, false);
  ::unlink((set.dir / "setup.exe.002").c_str());
  Outcome run;
  Extract(run, Request(set.dir / "setup.exe", set.dir / "out"));  // answers Cancel
  EXPECT_TRUE(run.result.cancelled);
  EXPECT_TRUE(run.result.run_entry.empty());
  EXPECT_FALSE(run.result.SafeToRun());
  EXPECT_EQ(run.host.questions.size(), 1u);
  // disks stays 1 because the run stopped at the question for disk 2.
  EXPECT_EQ(run.result.disks, 1);
}

// force_prompt asks before every later disk even though its file exists, and Eject is called for
// each of them.
TEST(UnpackDisks, ForcePromptAsksEvenWhenPresent) {
  DiskSet set;
  MakeSet(set, false);
  Outcome run;
  run.host.answer = [](size_t) { return true; };
  unpack::ExtractRequest rq = Request(set.dir / "setup.exe", set.dir / "out");
  rq.force_prompt = true;
  Extract(run, rq);
  ExpectAllExtracted(set, run);
  EXPECT_EQ(run.host.questions.size(), 2u);
  EXPECT_EQ(run.host.ejected,
            (std::vector<std::string>{set.dir / "setup.exe.002", set.dir / "setup.exe.003"}));
}

TEST(UnpackDisks, CdSetStartedFromDotZeroZeroOne) {
  DiskSet set;
  MakeSet(set, true);
  ASSERT_EQ(set.files.size(), 4u);  // setup.exe, .001, .002, .003
  Outcome run;
  unpack::ExtractRequest rq = Request(set.dir / "setup.exe.001", set.dir / "out");
  rq.agent_name = "agent.exe";
  Extract(run, rq);
  ExpectAllExtracted(set, run);
  EXPECT_TRUE(run.host.questions.empty());
  EXPECT_TRUE(run.result.agent_written);  // ".exe.001" qualifies
}

// Disk 2 cut in half fails the checksum; the set stops there, and disks counts the damaged disk as
// read.
TEST(UnpackDisks, DamagedLaterDiskStopsTheSet) {
  DiskSet set;
  MakeSet(set, false);
  std::string d2 = ReadAll(set.dir / "setup.exe.002");
  WriteAll(set.dir / "setup.exe.002", d2.substr(0, d2.size() / 2));
  Outcome run;
  Extract(run, Request(set.dir / "setup.exe", set.dir / "out"));
  EXPECT_FALSE(run.result.checksum_good);
  EXPECT_TRUE(run.result.damaged);
  EXPECT_TRUE(run.result.run_entry.empty());
  EXPECT_EQ(run.result.disks, 2);
}

// A disk file without a whole trailer (here: its magic broken) holds no
// package: it adds no files, and its option bits do not carry the set on.
TEST(UnpackDisks, LaterDiskWithoutMagicStopsTheSet) {
  DiskSet set;
  MakeSet(set, false);
  std::string d2 = ReadAll(set.dir / "setup.exe.002");
  // Flips one bit of the magic in the last 74 bytes, while the check below confirms the multi-disk
  // bit is still set, so only the broken magic can end the set.
  d2[d2.size() - 74 + 12] ^= 0x01;
  ASSERT_NE(uint8_t(d2[d2.size() - 74 + 65]) & kOptIsMultiDisk, 0);
  WriteAll(set.dir / "setup.exe.002", d2);
  Outcome run;
  Extract(run, Request(set.dir / "setup.exe", set.dir / "out"));
  EXPECT_TRUE(run.result.damaged);
  EXPECT_FALSE(run.result.checksum_good);
  EXPECT_TRUE(run.result.run_entry.empty());
  EXPECT_EQ(run.result.disks, 2);
  EXPECT_TRUE(run.host.questions.empty());
  // One change, to disk 2; no third disk is tried.
  EXPECT_EQ(run.host.disk_changes, 1);
  // Only disk 1's files came out.
  packwriter::PackageContents first;
  const std::string disk1_bytes = ReadAll(set.dir / "setup.exe");
  MemorySource src(disk1_bytes);
  ASSERT_TRUE(packwriter::ReadPackageContents(src, false, false, &first));
  std::vector<std::string> disk1;
  for (const auto& e : first.entries) disk1.push_back(e.name);
  std::sort(disk1.begin(), disk1.end());
  ASSERT_FALSE(disk1.empty());
  EXPECT_EQ(ListFolder(set.dir / "out"), disk1);
}

// ---- damaged packages --------------------------------------------------------

// A setup cut anywhere (an interrupted download) is damaged: nothing is
// written, not even the target folder, and nothing may run.
TEST(UnpackDamage, CutAnywhereIsDamaged) {
  const std::string whole = Build(BasicSpec());
  MemorySource src(whole);
  TGFileInfo info(src);
  ASSERT_FALSE(info.Damaged());
  // Where the entries begin and where the 74-byte trailer begins, used to pick cut points in each
  // region.
  const size_t entries_at = info.Trailer().PackageStart();
  const size_t trailer_at = whole.size() - 74;
  // StubImage().size() + 6 cuts just past the 1024-byte image, inside the header blocks.
  struct Case { const char* what; size_t keep; } cases[] = {
      {"trailer: one byte short", whole.size() - 1},
      {"trailer: length gone", whole.size() - 4},
      {"trailer: inside", whole.size() - 37},
      {"trailer: first byte only", trailer_at + 1},
      {"entries: trailer gone", trailer_at},
      {"entries: inside the last", trailer_at - 1000},
      {"entries: inside the first", entries_at + 10},
      {"blocks: at their end", entries_at},
      {"blocks: inside", StubImage().size() + 6},
      {"image: inside", 700},
      {"image: header area", 250},
  };
  for (const auto& c : cases) {
    TempFolder dir;
    ASSERT_TRUE(WriteAll(dir / "setup.exe", whole.substr(0, c.keep)));
    Outcome run;
    unpack::ExtractRequest rq = Request(dir / "setup.exe", dir / "out");
    rq.agent_name = "agent_au.exe";
    Extract(run, rq);
    EXPECT_TRUE(run.result.damaged) << c.what;
    EXPECT_FALSE(run.result.checksum_good) << c.what;
    EXPECT_TRUE(run.result.run_entry.empty()) << c.what;
    EXPECT_EQ(run.result.files_saved, 0u) << c.what;
    EXPECT_FALSE(run.result.agent_written) << c.what;
    // Not even the target folder exists, so a cut package is rejected before MakeFolder.
    EXPECT_FALSE(PathExists(dir / "out")) << c.what;
  }
}

TEST(UnpackDamage, BadChecksumStopsBeforeAnyFile) {
  TempFolder dir;
  PackageSpec spec;
  spec.entries = {packwriter::File("a.txt", "a"), packwriter::File("engine.exe*", "e")};
  // A wrong stored checksum is enough: nothing is created, not even the folder.
  spec.checksum = 0xBAD;
  ASSERT_TRUE(WriteAll(dir / "setup.exe", Build(spec)));
  Outcome run;
  Extract(run, Request(dir / "setup.exe", dir / "out"));
  EXPECT_FALSE(run.result.checksum_good);
  EXPECT_FALSE(PathExists(dir / "out"));
  EXPECT_TRUE(run.result.run_entry.empty());
}

// A missing source is neither a good checksum nor damage, and no disk is counted.
TEST(UnpackDamage, MissingFirstDisk) {
  TempFolder dir;
  Outcome run;
  Extract(run, Request(dir / "nothing.exe", dir / "out"));
  EXPECT_FALSE(run.result.checksum_good);
  EXPECT_FALSE(run.result.damaged);
  EXPECT_EQ(run.result.disks, 0);
}

TEST(UnpackDamage, TruncatedPackageIsNeverAPartialInstall) {
  PackageSpec plain = BasicSpec();
  PackageSpec pointer = BasicSpec();
  pointer.set_end_pointer = true;
  for (const PackageSpec* spec : {&plain, &pointer}) {
    const std::string full = Build(*spec);
    // Cuts below, at and just past 74 bytes, plus larger ones, with and without the end pointer;
    // every one must leave no run entry.
    for (size_t cut : {size_t(1), size_t(40), size_t(74), size_t(75), size_t(5000), full.size() / 2,
                       full.size() - 1100}) {
      TempFolder dir;
      ASSERT_TRUE(WriteAll(dir / "setup.exe", full.substr(0, full.size() - cut)));
      Outcome run;
      Extract(run, Request(dir / "setup.exe", dir / "out"));
      EXPECT_FALSE(run.result.checksum_good) << cut;
      EXPECT_TRUE(run.result.damaged) << cut;
      EXPECT_TRUE(run.result.run_entry.empty()) << cut;
      EXPECT_FALSE(run.result.SafeToRun()) << cut;
    }
  }
}

TEST(UnpackDamage, CorruptZlibStreamStopsWithZlibText) {
  PackageSpec spec = BasicSpec();
  // The checksum is turned off so the broken stream itself, not the checksum, is what stops
  // extraction.
  spec.checksum = kNoChecksum;
  const std::string good = Build(spec);
  const int64_t engine_at = EntryOffsets(good)[1];  // compressed noise, 70000 bytes
  // Flipping the first data byte breaks the zlib header and the last byte breaks the Adler-32
  // check; a flip 2000 bytes in may give any zlib error, so only a non-empty text is required.
  struct Case {
    int64_t offset;  // from the entry's data
    std::string text;
  } cases[] = {{0, "incorrect header check"}, {2000, ""}, {-1, "incorrect data check"}};
  for (const auto& c : cases) {
    std::string bad = good;
    uint32_t len = 0;
    std::memcpy(&len, &bad[size_t(engine_at)], 4);
    // A negative offset counts back from the end of the data using the stored length: -1 gives
    // engine_at + 4 + len - 1, the last data byte.
    int64_t at = engine_at + 4 + (c.offset < 0 ? int64_t(len) + c.offset : c.offset);
    bad[size_t(at)] = char(bad[size_t(at)] ^ 0x5A);
    TempFolder dir;
    ASSERT_TRUE(WriteAll(dir / "setup.exe", bad));
    Outcome run;
    Extract(run, Request(dir / "setup.exe", dir / "out"));
    EXPECT_TRUE(run.result.damaged) << c.offset;
    EXPECT_FALSE(run.result.checksum_good) << c.offset;
    EXPECT_TRUE(run.result.run_entry.empty()) << c.offset;
    if (!c.text.empty()) {
      EXPECT_EQ(run.result.damage, c.text);
    }
    EXPECT_FALSE(run.result.damage.empty());
    // data.bin comes after engine.exe, so its absence shows extraction stopped at the damaged
    // entry.
    EXPECT_FALSE(PathExists(dir / "out/data.bin")) << "extraction went on after the damage";
  }
}

// The payload is a header, a NUL and 5000 bytes compressed with zlib; dropping its last 6 bytes
// ends the stream early, and appending "junk" leaves data after its end. Both count as damage.
TEST(UnpackDamage, ZlibStreamEndingEarlyOrFollowedByJunk) {
  std::string plain = "|t.txt|0|";
  plain.push_back('\0');
  plain += std::string(5000, 'q');
  uLongf zlen = compressBound(plain.size());
  std::string zs(zlen, '\0');
  ASSERT_EQ(compress(reinterpret_cast<Bytef*>(&zs[0]), &zlen, reinterpret_cast<const Bytef*>(plain.data()),
                     plain.size()),
            Z_OK);
  zs.resize(zlen);
  for (const std::string& payload : {zs.substr(0, zs.size() - 6), zs + "junk"}) {
    TempFolder dir;
    PackageSpec spec;
    EntrySpec e = packwriter::File("t.txt", "");
    e.raw_payload = payload;
    spec.entries = {e, packwriter::File("engine.exe*", "e")};
    spec.checksum = kNoChecksum;
    ASSERT_TRUE(WriteAll(dir / "setup.exe", Build(spec)));
    Outcome run;
    Extract(run, Request(dir / "setup.exe", dir / "out"));
    EXPECT_TRUE(run.result.damaged) << payload.size();
    EXPECT_TRUE(run.result.run_entry.empty());
  }
}

TEST(UnpackDamage, BadLengths) {
  PackageSpec spec = BasicSpec();
  spec.checksum = kNoChecksum;
  const std::string good = Build(spec);
  const std::vector<int64_t> at = EntryOffsets(good);
  ASSERT_EQ(at.size(), 5u);
  const int64_t trailer_at = int64_t(good.size()) - 74;
  // The last entry's data runs from after its 4-byte length field up to the trailer.
  const int64_t last_len = trailer_at - at[4] - 4;
  struct Case {
    size_t entry;
    uint32_t value;
  } cases[] = {
      {0, 0x7FFFFFFFu},                   // huge compressed
      {0, 0x80000000u},                   // most negative
      {2, 0xFFFFFFFFu - 0x10000000u},     // huge stored
      {4, uint32_t(last_len + 1)},        // one byte into the trailer
      {4, uint32_t(-(last_len + 1))},     // the same, stored
      {1, 3},                             // shorter than its stream: the next length is garbage
  };
  for (const auto& c : cases) {
    std::string bad = good;
    Poke32(bad, at[c.entry], c.value);
    TempFolder dir;
    ASSERT_TRUE(WriteAll(dir / "setup.exe", bad));
    Outcome run;
    Extract(run, Request(dir / "setup.exe", dir / "out"));
    EXPECT_TRUE(run.result.damaged) << c.entry << " " << c.value;
    EXPECT_FALSE(run.result.checksum_good);
    EXPECT_TRUE(run.result.run_entry.empty());
  }
}

// A wrong magic and a plain image with no package are both damaged with nothing saved.
TEST(UnpackDamage, WrongMagicOrNoPackage) {
  TempFolder dir;
  PackageSpec spec = BasicSpec();
  spec.magic = 0x12345678;
  ASSERT_TRUE(WriteAll(dir / "setup.exe", Build(spec)));
  ASSERT_TRUE(WriteAll(dir / "plain.exe", StubImage(80000)));
  for (const char* f : {"setup.exe", "plain.exe"}) {
    Outcome run;
    Extract(run, Request(dir / f, dir / "out"));
    EXPECT_FALSE(run.result.checksum_good) << f;
    EXPECT_TRUE(run.result.damaged) << f;
    EXPECT_EQ(run.result.files_saved, 0u);
  }
}

// ---- streaming -----------------------------------------------------------------

TEST(UnpackStreaming, LargeEntryIsWrittenInBoundedPieces) {
  TempFolder dir;
  PackageSpec spec;
  // 64 MiB of zeros compress to a little input, so the inflated output, not the reads, is what
  // must come out in bounded pieces.
  const size_t size = 64u << 20;
  spec.entries.push_back(packwriter::File("zeros.bin", std::string(size, '\0'), 3));
  EntrySpec stored = packwriter::File("stored.bin", std::string(3u << 20, 's'), 4);
  stored.compress = false;
  spec.entries.push_back(stored);
  ASSERT_TRUE(WriteAll(dir / "setup.exe", Build(spec)));
  // Frees the 64 MiB of spec content before extracting; only the built file is needed now.
  spec.entries.clear();
  Outcome run;
  // Counting mode tallies the 67 MiB without writing it to disk.
  run.sink.store = false;
  Extract(run, Request(dir / "setup.exe", dir / "out"));
  EXPECT_FALSE(run.result.damaged) << run.result.damage;
  EXPECT_EQ(run.result.files_saved, 2u);
  EXPECT_EQ(run.sink.bytes_written, uint64_t(size) + (3u << 20));
  EXPECT_GT(run.sink.largest_write, 0u);
  // No single write may exceed the inflater's output chunk.
  EXPECT_LE(run.sink.largest_write, zlibopen::kOutChunk);
  // Stored content goes from the read buffer to the file as it is read, so
  // its pieces show the size of the reads: 3 MiB in 64 KiB reads.
  EXPECT_GE(run.sink.writes[dir / "out/stored.bin"], (3u << 20) / unpack::kReadChunk);
  // With every write at most kOutChunk, 64 MiB needs at least size / kOutChunk writes.
  EXPECT_GE(run.sink.writes[dir / "out/zeros.bin"], size / zlibopen::kOutChunk);
}

// ---- message pumping -----------------------------------------------------------

TEST(UnpackPump, LooksOftenEmptiesTheQueueAnywayNowAndThen) {
  using unpack::PumpAction;
  using unpack::kPumpIdleMs;
  using unpack::kPumpLookMs;
  // The cases expect kDispatch once kPumpIdleMs have passed since the last dispatch, otherwise
  // kLook once kPumpLookMs have passed since the last look, otherwise kWait; the gaps are unsigned
  // differences, so they stay right across the tick count's wrap.
  struct Case {
    uint32_t now, last_look, last_dispatch;
    PumpAction action;
  };
  // Large enough that every subtraction in the first cases stays positive.
  const uint32_t t = 100000;
  const Case cases[] = {
      {t, t - 1, t - 1, PumpAction::kWait},
      {t, t - (kPumpLookMs - 1), t - 100, PumpAction::kWait},
      {t, t - kPumpLookMs, t - 100, PumpAction::kLook},
      {t, t - 100, t - (kPumpIdleMs - 1), PumpAction::kLook},
      {t, t - 1, t - kPumpIdleMs, PumpAction::kDispatch},  // even right after a look
      {t, t - 5000, t - 5000, PumpAction::kDispatch},
      {t, 0, 0, PumpAction::kDispatch},                     // the first call
      // Across the tick count's wrap: 19 ms; 46 ms and 222 ms; 542 ms.
      {3, 0xFFFFFFF0u, 0xFFFFFFF0u, PumpAction::kWait},
      {30, 0xFFFFFFF0u, 0xFFFFFF40u, PumpAction::kLook},
      {30, 0xFFFFFFF0u, 0xFFFFFE00u, PumpAction::kDispatch},
  };
  for (const Case& c : cases)
    EXPECT_EQ(unpack::NextPumpAction(c.now, c.last_look, c.last_dispatch), c.action)
        << c.now << " " << c.last_look << " " << c.last_dispatch;
}

// ---- the inflate wrapper -------------------------------------------------------

std::string Deflate(const std::string& in) {
  uLongf n = compressBound(in.size());
  std::string out(n, '\0');
  compress(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<const Bytef*>(in.data()), in.size());
  out.resize(n);
  return out;
}

// Gathers the inflated output and the largest single Put, so a test checks both the content and
// the chunking.
class Collect : public zlibopen::InflateOutput {
 public:
  void Put(const char* d, size_t n) override {
    s.append(d, n);
    largest = std::max(largest, n);
  }
  std::string s;
  size_t largest = 0;
};

// Feeding 1, 7 or 4096 bytes at a time, or the whole stream at once, must give the same output, so
// the inflater must keep its state across Feed calls.
TEST(ZLibOpen, InflatesInAnyFeedSize) {
  const std::string plain = Noise(100000, 5) + std::string(300000, 'a');
  const std::string z = Deflate(plain);
  for (size_t piece : {size_t(1), size_t(7), size_t(4096), z.size()}) {
    zlibopen::Inflater inf;
    Collect out;
    ASSERT_TRUE(inf.Begin());
    // min(piece, remaining) keeps the last feed inside the stream.
    for (size_t at = 0; at < z.size(); at += piece)
      ASSERT_TRUE(inf.Feed(z.data() + at, std::min(piece, z.size() - at), out)) << inf.error();
    EXPECT_TRUE(inf.Finish());
    EXPECT_EQ(out.s, plain);
    EXPECT_LE(out.largest, zlibopen::kOutChunk);
    EXPECT_EQ(inf.total_out(), plain.size());
  }
}

TEST(ZLibOpen, ErrorsCarryZlibText) {
  const std::string z = Deflate(std::string(1000, 'x'));
  std::string bad_check = z;
  // Flipping the low bit of the last byte changes only the trailing Adler-32 check.
  bad_check.back() ^= 1;
  struct Case {
    std::string in;
    const char* text;
  } cases[] = {
      {"not zlib at all", "incorrect header check"},
      {std::string("\x78\x9c\xff\xff", 4), "invalid block type"},
      {bad_check, "incorrect data check"},
      {z.substr(0, z.size() - 3), "unexpected end of compressed data"},
      {z + "x", "data after end of stream"},
      {"", "unexpected end of compressed data"},
  };
  for (const auto& c : cases) {
    std::string out, err;
    EXPECT_FALSE(zlibopen::InflateBuffer(c.in, out, err)) << c.text;
    EXPECT_EQ(err, c.text);
    // On any failure out stays empty, never partly filled.
    EXPECT_TRUE(out.empty());
  }
  std::string out, err;
  EXPECT_TRUE(zlibopen::InflateBuffer(z, out, err));
  EXPECT_EQ(out, std::string(1000, 'x'));
  // A limit of 999 is one short of the 1000-byte output, so the call fails with its own message.
  EXPECT_FALSE(zlibopen::InflateBuffer(z, out, err, 999));
  EXPECT_EQ(err, "inflated data too large");
  // The wrapper can be used again after an error.
  zlibopen::Inflater inf;
  Collect sink;
  ASSERT_TRUE(inf.Begin());
  // A failed Feed leaves the wrapper usable once Begin is called again.
  EXPECT_FALSE(inf.Feed("garbage", 7, sink));
  ASSERT_TRUE(inf.Begin());
  EXPECT_TRUE(inf.Feed(z.data(), z.size(), sink));
  EXPECT_TRUE(inf.Finish());
}

}  // namespace
