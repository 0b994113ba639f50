// Extraction benchmark, run under Wine by bench/extract_bench.sh.
// Its command line: kUsage below (what --help prints).
#include <windows.h>
#include <psapi.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "package/pack_x.h"
#include "package/unpack.h"
#include "package/unpack_win.h"
#include "sys/tool_info_win.h"
#include "sys/win_handle.h"
#include "ui/kmsgbox_win.h"

// What --help prints.
const char kUsage[] =
    "Extraction benchmark, run under Wine by bench/extract_bench.sh.\n"
    "\n"
    "  extract_bench make mixed|big <package>   writes a benchmark package\n"
    "  extract_bench core <package> <folder>    the extraction core + Win32 sink\n"
    "  extract_bench core-nopump <package> <folder>  the same without message pumping\n"
    "  extract_bench plain <package> <folder>   a plain read-inflate-write loop\n"
    "\n"
    "Each run prints one line \"mode ms=<elapsed> cpu_ms=<user+kernel> peak_ws=<bytes> base_ws=<bytes>\n"
    "peak_private=<bytes> bytes=<written>\". Peak figures are the process's own\n"
    "(GetProcessMemoryInfo), so every measurement runs in a fresh process.\n";

namespace {

// Milliseconds from the performance counter: ticks times 1000 divided by the counter frequency, so
// only differences between two calls mean anything.
int64_t Now() {
  LARGE_INTEGER c, f;
  QueryPerformanceCounter(&c);
  QueryPerformanceFrequency(&f);
  return c.QuadPart * 1000 / f.QuadPart;
}

// User plus kernel time of this process: on a busy machine it moves far less
// than the elapsed time does.
int64_t CpuMs() {
  FILETIME c, e, k, u;
  if (!GetProcessTimes(GetCurrentProcess(), &c, &e, &k, &u)) return 0;
  // FILETIME counts 100-nanosecond units in two 32-bit halves; dividing the joined value by 10000
  // gives milliseconds, e.g. 25,000,000 units become 2500 ms.
  auto ms = [](const FILETIME& f) { return int64_t((uint64_t(f.dwHighDateTime) << 32 | f.dwLowDateTime) / 10000); };
  return ms(k) + ms(u);
}

PROCESS_MEMORY_COUNTERS Memory() {
  PROCESS_MEMORY_COUNTERS pmc;
  // Zeroed and cb set before the call, so a failed GetProcessMemoryInfo leaves every figure at 0.
  std::memset(&pmc, 0, sizeof pmc);
  pmc.cb = sizeof pmc;
  GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc);
  return pmc;
}

// ---- package generation (streamed, so a 1 GiB entry fits a 32-bit process)

struct Rng {
  // Next advances the state in place, so one Rng shared by every Entry gives each entry different
  // content.
  uint64_t s;
  uint64_t Next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
};

// Content kinds: random bytes, and text-like words (compresses ~3:1).
void Fill(char* buf, size_t n, bool text, Rng& rng) {
  static const char* const kWords[] = {"setup ", "file ", "install ", "the ", "of ", "engine ",
                                       "package ", "data\r\n", "version ", "update ", "folder ",
                                       "window "};
  // Random content: one Next per 8 bytes, then one per leftover byte; for n = 13 the first loop
  // fills bytes 0 to 7 and the second fills 8 to 12.
  if (!text) {
    for (size_t i = 0; i + 8 <= n; i += 8) {
      uint64_t v = rng.Next();
      std::memcpy(buf + i, &v, 8);
    }
    for (size_t i = n & ~size_t(7); i < n; ++i) buf[i] = char(rng.Next());
    return;
  }
  // Text content: the low bits pick one of the 12 words, higher bits decide whether a decimal
  // number comes first, and number and word are cut where the buffer ends, so exactly n bytes are
  // written.
  size_t i = 0;
  while (i < n) {
    uint64_t r = rng.Next();
    const char* w = kWords[r % 12];
    if ((r >> 8) % 5 == 0) {  // some numbers keep it from being trivial
      char num[24];
      int k = std::snprintf(num, sizeof num, "%u ", unsigned(r >> 20));
      for (int j = 0; j < k && i < n; ++j) buf[i++] = num[j];
    }
    for (; *w && i < n; ++w) buf[i++] = *w;
  }
}

class PackageMaker {
 public:
  bool Open(const std::string& path) {
    f_.reset(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f_) return false;
    // Two header blocks: an empty language block and a web block.
    const std::string web = "|||||";
    // Each block is a little-endian 32-bit length followed by its bytes: 0 for the language block,
    // then 5 and the five bars.
    return Put32(0) && Put32(uint32_t(web.size())) && Put(web.data(), web.size());
  }

  bool Entry(const std::string& name, uint64_t size, bool text, int level, Rng& rng) {
    LARGE_INTEGER zero, at;
    zero.QuadPart = 0;
    // The entry's offset is remembered and a zero length written there, to be patched once the
    // compressed size is known.
    SetFilePointerEx(f_.get(), zero, &at, FILE_CURRENT);
    if (!Put32(0)) return false;
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (deflateInit(&z, level) != Z_OK) return false;
    // The NUL-terminated header is compressed in the same stream as the data, so the name is found
    // only after inflating.
    std::string head = "|" + name + "|1234567|";
    head.push_back('\0');
    std::unique_ptr<char[]> in(new char[kChunk]), out(new char[kChunk]);
    uint64_t packed = 0;
    bool ok = true;
    // A full output buffer means more output may be pending, so the loop repeats until deflate
    // leaves room; with Z_FINISH that happens once the stream is complete.
    auto pump = [&](const char* data, size_t n, int flush) {
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
      z.avail_in = uInt(n);
      do {
        z.next_out = reinterpret_cast<Bytef*>(out.get());
        z.avail_out = kChunk;
        deflate(&z, flush);
        size_t got = kChunk - z.avail_out;
        packed += got;
        ok = ok && Put(out.get(), got);
      } while (z.avail_out == 0);
    };
    pump(head.data(), head.size(), Z_NO_FLUSH);
    // One 256 KiB chunk at a time, so memory stays at two chunks whatever the entry size; the 1
    // GiB entry takes 4096 chunks.
    for (uint64_t left = size; left > 0;) {
      size_t n = left > kChunk ? kChunk : size_t(left);
      Fill(in.get(), n, text, rng);
      pump(in.get(), n, Z_NO_FLUSH);
      left -= n;
    }
    pump(nullptr, 0, Z_FINISH);
    deflateEnd(&z);
    // Plain reads the length as a signed 32-bit value and rejects any that is not positive, so
    // larger packed sizes fail the entry.
    if (!ok || packed > 0x7FFFFFFF) return false;
    LARGE_INTEGER end;
    // Saves the end, seeks back to patch the length, then returns to the end so the next entry
    // appends.
    SetFilePointerEx(f_.get(), zero, &end, FILE_CURRENT);
    SetFilePointerEx(f_.get(), at, nullptr, FILE_BEGIN);
    Put32(uint32_t(packed));
    SetFilePointerEx(f_.get(), end, nullptr, FILE_BEGIN);
    ++count_;
    return true;
  }

  bool Finish() {
    // The trailer follows the last entry and carries the count of entries written; the handle is
    // closed after it.
    PackageTrailer t;
    t.SetByte(0, 1);
    t.SetFormatVersion(2);
    t.SetPackageStart(0);
    t.SetFileCount(count_);
    t.SetPackageMagic(kPackageMagic);
    t.SetPackageChecksum(kNoChecksum);
    t.SetTrailerLength(kTrailerSize);
    bool ok = Put(reinterpret_cast<const char*>(t.bytes()), kTrailerSize);
    f_.reset();
    return ok;
  }

 private:
  static constexpr size_t kChunk = 256 * 1024;
  // A short write counts as failure; an empty piece succeeds without a call.
  bool Put(const char* d, size_t n) {
    DWORD done = 0;
    return n == 0 || (WriteFile(f_.get(), d, DWORD(n), &done, nullptr) && done == n);
  }
  bool Put32(uint32_t v) {
    char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    return Put(b, 4);
  }
  FileHandle f_;
  uint32_t count_ = 0;
};

int Make(const std::string& kind, const std::string& path) {
  PackageMaker m;
  // A fixed seed, so every package of the same kind has the same content.
  Rng rng{0x9E3779B97F4A7C15ull};
  if (!m.Open(path)) return 2;
  bool ok = true;
  if (kind == "big") {
    ok = m.Entry("big.bin", uint64_t(1) << 30, true, 1, rng);
  } else {
    // ~200 MiB: 100 MiB incompressible, 80 MiB compressible, 2,000 small files.
    for (int i = 0; ok && i < 4; ++i) ok = m.Entry("random" + std::to_string(i) + ".cab", 25u << 20, false, 6, rng);
    for (int i = 0; ok && i < 4; ++i) ok = m.Entry("text" + std::to_string(i) + ".dat", 20u << 20, true, 6, rng);
    // Small files are 1024 to 20479 bytes; every fourth, starting with the first, is random and
    // the rest are text.
    for (int i = 0; ok && i < 2000; ++i)
      ok = m.Entry("small" + std::to_string(i) + ".txt", 1024 + (rng.Next() % 19456), i % 4 != 0, 6, rng);
  }
  ok = ok && m.Finish();
  std::printf("make %s %s\n", kind.c_str(), ok ? "ok" : "FAILED");
  return ok ? 0 : 1;
}

// ---- the two extraction modes -------------------------------------------------

// Without message pumping, to show what the pumping costs.
class NoPumpHost : public WinExtractHost {
 public:
  using WinExtractHost::WinExtractHost;
  // Empty, so the core's calls to Pump dispatch nothing during the run.
  void Pump() override {}
};

// Counts what reaches the disk, on top of the real sink.
class CountingSink : public WinFileSink {
 public:
  bool Write(const char* data, size_t n) override {
    // Counted before the real write, so bytes whose write fails are counted too.
    bytes += n;
    return WinFileSink::Write(data, n);
  }
  uint64_t bytes = 0;
};

int Core(const std::string& pkg, const std::string& folder, bool pump, uint64_t* written) {
  unpack::ExtractRequest rq;
  rq.source = pkg;
  rq.target_folder = folder;
  CountingSink sink;
  // Both hosts share the one sink; only the one chosen by pump is used.
  WinExtractHost host(sink, "", "", 0);
  NoPumpHost quiet(sink, "", "", 0);
  unpack::ExtractResult r =
      pump ? unpack::Extract(rq, sink, host) : unpack::Extract(rq, sink, quiet);
  *written = sink.bytes;
  // Any damage, a bad checksum or one failed save fails the run with 1; written still holds what
  // reached the sink.
  if (r.damaged || !r.checksum_good || r.failed_saves) {
    std::printf("core failed: %s (failed saves %u)\n", r.damage.c_str(), r.failed_saves);
    return 1;
  }
  return 0;
}

// The limit: read, inflate and write with no checks beyond what it needs.
int Plain(const std::string& pkg, const std::string& folder, uint64_t* written) {
  // Only the trailer's PackageStart is used, as the offset where reading begins.
  TGFileInfo info(pkg);
  FileHandle in(CreateFileA(pkg.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!in) return 2;
  LARGE_INTEGER size;
  GetFileSizeEx(in.get(), &size);
  const size_t kIn = 64 * 1024, kOut = 256 * 1024;
  std::unique_ptr<char[]> ib(new char[kIn]), ob(new char[kOut]);
  CreateDirectoryA(folder.c_str(), nullptr);
  int64_t pos = info.Trailer().PackageStart();
  LARGE_INTEGER p;
  p.QuadPart = pos;
  SetFilePointerEx(in.get(), p, nullptr, FILE_BEGIN);
  DWORD got;
  // Each pass handles one entry: a 32-bit length, then that many compressed bytes; pos moves by 4
  // plus the length, to the next entry.
  while (size.QuadPart - pos > 74) {
    int32_t len;
    if (!ReadFile(in.get(), &len, 4, &got, nullptr) || got != 4 || len <= 0) return 3;
    pos += 4 + len;
    z_stream z;
    std::memset(&z, 0, sizeof z);
    inflateInit(&z);
    FileHandle out;
    std::string head;
    bool in_head = true;
    for (int64_t left = len; left > 0;) {
      DWORD want = DWORD(left > int64_t(kIn) ? kIn : left);
      if (!ReadFile(in.get(), ib.get(), want, &got, nullptr) || got != want) return 4;
      left -= want;
      z.next_in = reinterpret_cast<Bytef*>(ib.get());
      z.avail_in = want;
      do {
        z.next_out = reinterpret_cast<Bytef*>(ob.get());
        z.avail_out = kOut;
        int rc = inflate(&z, Z_NO_FLUSH);
        // Z_BUF_ERROR is accepted because inflate reports it when it can make no progress with the
        // buffers given; other errors end the run with 5.
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return 5;
        const char* d = ob.get();
        size_t n = kOut - z.avail_out;
        if (in_head) {
          const char* nul = static_cast<const char*>(std::memchr(d, 0, n));
          if (!nul) return 6;  // the benchmark's headers fit one piece
          head.assign(d, nul);
          n -= size_t(nul - d) + 1;
          d = nul + 1;
          in_head = false;
          // For the header "|big.bin|1234567|" the second bar is at 8, so the name is the 7
          // characters from 1: big.bin.
          std::string name = head.substr(1, head.find('|', 1) - 1);
          out.reset(CreateFileA((folder + "\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
          if (!out) return 7;
        }
        DWORD put;
        // Only content after the header's NUL is written and counted.
        if (n && (!WriteFile(out.get(), d, DWORD(n), &put, nullptr) || put != n)) return 8;
        *written += n;
      } while (z.avail_out == 0);
    }
    inflateEnd(&z);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The tool switches, --help among them, print kUsage and end with 0.
  if (toolinfo::AnswerToolSwitch(argc, argv, "extract_bench", kUsage)) return 0;
  if (argc == 4 && std::string(argv[1]) == "make") return Make(argv[2], argv[3]);
  if (argc != 4) {
    std::fprintf(stderr, "usage: extract_bench make mixed|big <package> | core|plain <package> <folder>\n");
    return 2;
  }
  // Any mode other than plain runs Core, with pumping unless the mode is core-nopump.
  const std::string mode = argv[1];
  // Working set before the run, printed as base_ws; the peak figures are read after it.
  const PROCESS_MEMORY_COUNTERS base = Memory();
  uint64_t written = 0;
  const int64_t t0 = Now();
  const int64_t c0 = CpuMs();
  // "core-nopump" leaves out the message pumping, to show what it costs.
  int rc = mode == "plain" ? Plain(argv[2], argv[3], &written)
                           : Core(argv[2], argv[3], mode != "core-nopump", &written);
  const int64_t ms = Now() - t0;
  const int64_t cpu = CpuMs() - c0;
  const PROCESS_MEMORY_COUNTERS m = Memory();
  std::printf("%s rc=%d ms=%lld cpu_ms=%lld peak_ws=%lu base_ws=%lu peak_private=%lu bytes=%llu\n", mode.c_str(), rc,
              static_cast<long long>(ms), static_cast<long long>(cpu),
              static_cast<unsigned long>(m.PeakWorkingSetSize),
              static_cast<unsigned long>(base.WorkingSetSize), static_cast<unsigned long>(m.PeakPagefileUsage),
              static_cast<unsigned long long>(written));
  // The mode's return code becomes the exit code, 0 on success.
  return rc;
}
