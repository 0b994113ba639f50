// The extraction core on arbitrary packages and disk sets, into a sink that
// keeps nothing but checks every request the core makes of it.
//
// Input: one byte of choices, then the disk files separated by kDiskMark.
//   bit 0     force the disk prompt
//   bits 1-2  how often the "user" answers OK to a disk prompt (0..3)
//   bits 3-5  agent name (kAgentNames)
//   bit 6     the set starts with "setup.exe.001" (a CD set's first disk)
// The disk files go to a private folder in memory-backed storage, because the
// core opens its disks by name.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "alloc_watch.h"
#include "fuzz_input.h"
#include "package/unpack.h"
#include "package/zlib_open.h"

namespace {

constexpr char kDiskMark[] = "\nNEXTDISK\n";
constexpr size_t kMaxDisks = 4;
constexpr char kTarget[] = "C:\\TEMP\\SETUP_1";
const char* const kAgentNames[] = {"", "agent.exe", "..\\..\\evil.exe", "C:\\x\\con.exe",
                                   "d:..", "a/b:c.exe", "sub\\..", "NUL"};

bool AllDotsAndBlanks(const std::string& part) {
  return part.find_first_not_of(". ") == std::string::npos;
}

// What a file written by the core must look like: inside the target folder.
void CheckInsideTarget(const std::string& path) {
  const std::string folder = std::string(kTarget) + '\\';
  FUZZ_CHECK(path.compare(0, folder.size(), folder) == 0, "a path outside the target folder");
  const std::string name = path.substr(folder.size());
  FUZZ_CHECK(!name.empty(), "an empty name");
  FUZZ_CHECK(name[0] != '\\' && name[0] != '/', "a name with a leading slash");
  FUZZ_CHECK(name.find(':') == std::string::npos, "a drive or a data stream in a name");
  FUZZ_CHECK(name.size() <= unpack::kMaxHeaderText, "a name longer than any header");
  size_t start = 0;
  for (;;) {
    const size_t end = name.find_first_of("\\/", start);
    const std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
    FUZZ_CHECK(!AllDotsAndBlanks(part), "an empty, '.' or '..' part");
    for (char c : part) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20, "a control character");
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

class CheckingSink : public unpack::FileSink {
 public:
  bool Exists(const std::string& path) override {
    return files_.count(path) != 0;
  }
  bool MakeFolder(const std::string& folder) override {
    FUZZ_CHECK(folder == kTarget, "a folder other than the target made");
    return true;
  }
  bool Open(const std::string& path, bool append) override {
    FUZZ_CHECK(!open_, "a file opened while another is open");
    CheckInsideTarget(path);
    if (!append) files_[path] = 0;
    else files_.emplace(path, 0);
    current_ = path;
    open_ = true;
    return true;
  }
  bool Write(const char* data, size_t n) override {
    FUZZ_CHECK(open_, "a write without an open file");
    FUZZ_CHECK(n <= unpack::kReadChunk && n <= zlibopen::kOutChunk, "a piece larger than a chunk");
    (void)data;
    files_[current_] += n;
    return true;
  }
  void Close(uint32_t) override {
    FUZZ_CHECK(open_, "a close without an open file");
    open_ = false;
  }
  uint32_t FileDate(const std::string&) override { return 0x5A3C2E10; }
  bool still_open() const { return open_; }

 private:
  std::map<std::string, uint64_t> files_;
  std::string current_;
  bool open_ = false;
};

class Host : public unpack::ExtractHost {
 public:
  explicit Host(int oks) : oks_(oks) {}
  bool AskForDisk(const std::string&) override {
    ++asked;
    return oks_-- > 0;
  }
  void NameRefused(const std::string&, unpack::NameProblem why) override {
    FUZZ_CHECK(why != unpack::NameProblem::kNone, "a refusal without a reason");
    ++refused;
  }
  int asked = 0;
  uint32_t refused = 0;

 private:
  int oks_;
};

std::string& DiskFolderName() {
  static std::string folder;
  return folder;
}

// The disk files and their folder go when the process ends normally.
void RemoveDiskFolder() {
  const std::string base = DiskFolderName() + "/setup.exe";
  std::remove(base.c_str());
  for (int i = 1; i <= int(kMaxDisks) + 1; ++i) std::remove(unpack::DiskFileName(base, i).c_str());
  rmdir(DiskFolderName().c_str());
}

const std::string& DiskFolder() {
  std::string& folder = DiskFolderName();
  if (folder.empty()) {
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    folder = std::string(base) + "/unpack_fuzz_" + std::to_string(getpid());
    mkdir(folder.c_str(), 0700);
    std::atexit(RemoveDiskFolder);
  }
  return folder;
}

void WriteFile(const std::string& path, const char* data, size_t n) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  FUZZ_CHECK(f != nullptr, "cannot write a disk file");
  if (n) std::fwrite(data, 1, n, f);
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Bytes in(data, size);
  const uint8_t choice = in.Byte();
  const std::string rest = in.Rest();

  // Disk files: the first, then setup.exe.002, ... (or .001, .002, ...).
  std::vector<std::string> disks;
  for (size_t at = 0; disks.size() < kMaxDisks;) {
    size_t mark = rest.find(kDiskMark, at);
    if (mark == std::string::npos || disks.size() + 1 == kMaxDisks) mark = rest.size();
    disks.push_back(rest.substr(at, mark - at));
    if (mark >= rest.size()) break;
    at = mark + std::strlen(kDiskMark);
  }
  const bool cd = (choice & 0x40) != 0;
  const std::string base = DiskFolder() + "/setup.exe";
  for (size_t i = 0; i <= kMaxDisks; ++i) {
    const std::string path = (i == 0 && !cd) ? base : unpack::DiskFileName(base, int(i) + 1);
    if (i < disks.size()) WriteFile(path, disks[i].data(), disks[i].size());
    else std::remove(path.c_str());
  }
  if (!cd) std::remove((base + ".001").c_str());

  unpack::ExtractRequest rq;
  rq.source = cd ? base + ".001" : base;
  rq.target_folder = kTarget;
  rq.agent_name = kAgentNames[(choice >> 3) & 7];
  rq.prompt_text = "Insert disk <DISK_NUM>";
  rq.force_prompt = (choice & 1) != 0;
  CheckingSink sink;
  Host host((choice >> 1) & 3);
  unpack::ExtractResult res;
  size_t largest;
  {
    fuzz::AllocWatch watch;
    res = unpack::Extract(rq, sink, host);
    largest = watch.Largest();
  }

  // UNPACK_FUZZ_SHOW=1: what each input did, for looking at a corpus.
  static const bool show = std::getenv("UNPACK_FUZZ_SHOW") != nullptr;
  if (show)
    std::fprintf(stderr, "disks=%d/%zu saved=%u failed=%u refused=%u agent=%d damaged=%d (%s) run=%s sum=%d\n",
                 res.disks, disks.size(), res.files_saved, res.failed_saves, res.refused_names,
                 int(res.agent_written), int(res.damaged), res.damage.c_str(), res.run_entry.c_str(),
                 int(res.checksum_good));

  // Memory follows the chunks and the header limit, never a stored length.
  FUZZ_CHECK(largest <= 256 * 1024 + 2 * size, "an allocation sized by a length field");
  FUZZ_CHECK(!sink.still_open(), "a file left open");
  FUZZ_CHECK(res.refused_names == host.refused, "refusals miscounted");
  FUZZ_CHECK(res.disks <= int(disks.size()), "more disks read than there are");
  FUZZ_CHECK(host.asked <= 4 + int(kMaxDisks), "a disk prompt loop that does not end");
  if (res.SafeToRun()) FUZZ_CHECK(!res.run_entry.empty() && res.refused_names == 0, "unsafe run");
  if (res.damaged || res.cancelled || res.refused_names) FUZZ_CHECK(res.run_entry.empty(), "run entry kept");
  return 0;
}
