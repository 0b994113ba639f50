// The pack tool as an author uses it: build, list and extract through the
// command line, with exit codes and messages.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "agent/au_download.h"
#include "package/publisher_sig.h"
#include "pack_test_files.h"
#include "package_writer.h"

#include <nlohmann/json.hpp>

using namespace packwriter;
using namespace packtest;

namespace {

// Builds the smallest image the build command takes as a stub: 1024 bytes of one filler value,
// with "MZ" at the start and "PE\0\0" at offset 256 after eight zero bytes. A file without this
// shape is refused as "not a stub image", as the error-case test shows with a text file.
std::string Stub() {
  std::string img(1024, '\x90');
  img[0] = 'M';
  img[1] = 'Z';
  img.replace(248, 8, std::string(8, '\0'));
  img.replace(256, 4, std::string("PE\0\0", 4));
  return img;
}

// Deterministic pseudo-random bytes from a linear congruential step, keeping bits 16 to 23 of each
// new state. The same seed always gives the same string, so a test can rebuild the expected
// content instead of storing it. The output also compresses poorly, which the progress test relies
// on to get an entry stored as it is.
std::string Noise(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (auto& c : s) c = char((seed = seed * 1103515245u + 12345u) >> 16);
  return s;
}

// A source folder with an engine, a data file and a language file.
struct Fixture {
  // Every path below is formed as dir / name and passed to the tool as a string, so all inputs and
  // outputs of one test stay in one folder.
  Dir dir;
  // Lays out a flat src folder with two files, a 5000-byte noise file beside it, a stub, and a
  // two-language file whose Hebrew section sets Charset=177.
  Fixture() {
    Write(dir / "stub.exe", Stub());
    Write(dir / "src/engine.exe", "MZ engine");
    Write(dir / "src/readme.txt", "read me");
    Write(dir / "data.bin", Noise(5000, 1));
    Write(dir / "lang.ini",
          "[English]\ns1=Unpacking...\nFontName=Tahoma\n[Hebrew]\nCharset=177\ns1=Shalom\n");
  }
  // The package gets three entries: engine.exe and readme.txt from src, and data.bin stored under
  // the name "12#data.bin" through --add-as. The fixed --date makes every entry's time predictable
  // for the listing and the extraction checks. Index 2 of the returned vector is the output path,
  // which other tests overwrite to build a second file from the same arguments.
  std::vector<std::string> BuildArgs(const std::string& out) {
    return {"build", "-o", dir / out, "--stub", dir / "stub.exe", "--lang", dir / "lang.ini",
            "--run", "engine.exe", "--run-args", "/s", "--add-as", dir / "data.bin", "12#data.bin",
            "--date", "2023-05-06 07:08:10", "--quiet", dir / "src"};
  }
};

// Each option and subcommand named here must appear somewhere in the --help text, so a new
// documented option belongs in this list.
TEST(PackCli, HelpDocumentsTheOptions) {
  CliRun r = Pack({"--help"});
  EXPECT_EQ(r.code, 0);
  for (const char* opt : {"--stub", "--lang", "--run", "--level", "--store", "--split", "--disks",
                          "--disk-size", "--cd", "--end-pointer", "--append-data", "--update-token",
                          "--download-token", "--web-setup", "--creates-agent", "--agent",
                          "--confirm-temp-extraction", "--activity-bar", "--trace", "--format-version",
                          "pack inform", "--body-file", "--scrambled", "pack keygen", "pack sign",
                          "pack verify", "--publisher-key", "--icon", "--version-info",
                          "--execution-level"})
    EXPECT_NE(r.out.find(opt), std::string::npos) << opt;
}

// The extra flags end up in the trailer and the web block. The token "tok|en" contains the '|'
// used inside the web block and must still list back intact, in quotes.
TEST(PackCli, BuildListExtractRoundTrip) {
  Fixture f;
  std::vector<std::string> args = f.BuildArgs("setup.exe");
  for (const char* a : {"--confirm-temp-extraction", "--activity-bar", "--update-token", "tok|en",
                        "--agent-file", "app_au.exe", "--creates-agent", "--update-url",
                        "http://example.test/u", "--info-file", "app.INFO"})
    args.push_back(a);
  // ASSERT stops the test here, because every later step reads setup.exe.
  CliRun b = Pack(args);
  ASSERT_EQ(b.code, 0) << b.out;
  // The listing must show both option names with bits 0x09, the Hebrew section as written, format
  // version 2, the run arguments, the renamed entry, the fixed date, a checksum reported ok, and
  // three entries.
  CliRun l = Pack({"list", "-v", f.dir / "setup.exe"});
  EXPECT_EQ(l.code, 0) << l.out;
  for (const char* want : {"OptionBits:         0x09 ConfirmTempExtraction ShowActivityBar",
                           "UpdateToken:        \"tok|en\"", "AgentFileName:      app_au.exe",
                           "CreatesAgent:       1", "[Hebrew]", "Charset=177", "FormatVersion:      2",
                           "engine.exe  [run: /s]", "12#data.bin", "2023-05-06 07:08:10",
                           ": ok)", "Entries:            3"})
    EXPECT_NE(l.out.find(want), std::string::npos) << want << "\n" << l.out;
  // Extraction must restore each file's bytes under its stored name, including the renamed
  // data.bin.
  CliRun x = Pack({"extract", f.dir / "setup.exe", f.dir / "out"});
  EXPECT_EQ(x.code, 0) << x.out;
  EXPECT_EQ(Read(f.dir / "out/engine.exe"), "MZ engine");
  EXPECT_EQ(Read(f.dir / "out/12#data.bin"), Read(f.dir / "data.bin"));
  EXPECT_EQ(Read(f.dir / "out/readme.txt"), "read me");
  // The entry time comes from --date and is read back in local time. Only the year and the minute
  // are checked, and a whole-hour zone offset leaves both alone.
  struct stat st;
  ASSERT_EQ(stat((f.dir / "out/readme.txt").c_str(), &st), 0);
  struct tm lt;
  localtime_r(&st.st_mtime, &lt);
  EXPECT_EQ(lt.tm_year + 1900, 2023);
  EXPECT_EQ(lt.tm_min, 8);
}

// Sets both the access time and the modification time to t. A failure is ignored, so the test
// would show it only as a changed result.
void SetMtime(const std::string& path, time_t t) {
  struct timespec times[2] = {{t, 0}, {t, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Without --date, each entry is dated by its file's modification time. SOURCE_DATE_EPOCH caps
// dates later than itself, which makes the bytes independent of both the files' times and the time
// zone.
TEST(PackCli, SourceDateEpochGivesTheSameBytesForTheSameInputs) {
  Fixture f;
  // Files dated by the modification time (no --date), touched between the
  // builds and built in two time zones: only SOURCE_DATE_EPOCH makes them equal.
  const std::vector<std::string> args = {"build", "--stub", f.dir / "stub.exe", "--run", "engine.exe",
                                         "--update-token", "secret", "--agent-file", "a.exe",
                                         "--quiet", f.dir / "src", f.dir / "data.bin"};
  // Before each build, all three inputs are re-dated to mtime. The output path goes in right after
  // "build", and the variables in env apply to that one run. The lambda returns the built file's
  // bytes.
  auto build = [&](const std::string& out, time_t mtime, const std::vector<std::string>& env) {
    for (const char* n : {"src/engine.exe", "src/readme.txt", "data.bin"}) SetMtime(f.dir / n, mtime);
    std::vector<std::string> a = args;
    a.insert(a.begin() + 1, {"-o", f.dir / out});
    CliRun r = PackWith(env, a);
    EXPECT_EQ(r.code, 0) << r.out;
    return Read(f.dir / out);
  };
  const time_t epoch = 1700000000;  // 2023-11-14 22:13:20 UTC
  // Input dates one day and seven days after the epoch, in UTC and in a zone nine hours ahead.
  // Both are capped to the epoch, so the two outputs must be byte for byte equal.
  const std::string a = build("a.exe", epoch + 86400, {"TZ=UTC", "SOURCE_DATE_EPOCH=1700000000"});
  const std::string b = build("b.exe", epoch + 7 * 86400, {"TZ=JST-9", "SOURCE_DATE_EPOCH=1700000000"});
  ASSERT_FALSE(a.empty());
  EXPECT_TRUE(a == b) << "same inputs, different bytes";
  // Older files keep their own date.
  const std::string c = build("c.exe", epoch - 86400, {"TZ=UTC", "SOURCE_DATE_EPOCH=1700000000"});
  EXPECT_FALSE(a == c);
  CliRun l = Pack({"list", "-v", f.dir / "a.exe"});
  // The listing shows the capped date, which is the epoch itself.
  EXPECT_NE(l.out.find("2023-11-14 22:13:20"), std::string::npos) << l.out;
  // Without it, the files' dates (and the zone) show.
  EXPECT_FALSE(build("d.exe", epoch + 86400, {"TZ=UTC"}) == build("e.exe", epoch + 86400, {"TZ=JST-9"}));

  // An empty value, a word, a negative number, a hex form and an oversized number must each stop
  // the build, with a message naming the variable.
  for (const char* bad : {"", "yesterday", "-5", "0x10", "99999999999"}) {
    std::vector<std::string> a2 = args;
    a2.insert(a2.begin() + 1, {"-o", f.dir / "bad.exe"});
    CliRun r = PackWith({std::string("SOURCE_DATE_EPOCH=") + bad}, a2);
    EXPECT_NE(r.code, 0) << bad;
    EXPECT_NE(r.out.find("SOURCE_DATE_EPOCH"), std::string::npos) << r.out;
  }
}

// The package writer takes these names as they are. Only extraction checks them: parent-relative,
// drive-letter, root-relative, absolute and subfolder names.
TEST(PackCli, ExtractRefusesUnsafeNamesAndGoesOn) {
  Dir d;
  PackageSpec spec;
  spec.stub = Stub();
  for (const char* n : {"../evil.txt", "C:\\evil.txt", "\\evil.txt", "/tmp/evil.txt", "sub/evil.txt", "good.txt"})
    spec.entries.push_back(File(n, "x"));
  ASSERT_TRUE(BuildPackageFile(spec, d / "setup.exe"));
  // Each bad name is refused with its own quoted message, extraction carries on with the rest, and
  // the exit code of 1 still reports the refusals.
  CliRun x = Pack({"extract", d / "setup.exe", d / "out"});
  EXPECT_EQ(x.code, 1);
  for (const char* n : {"\"../evil.txt\"", "\"C:\\evil.txt\"", "\"\\evil.txt\"", "\"/tmp/evil.txt\"", "\"sub/evil.txt\""})
    EXPECT_NE(x.out.find(std::string("refusing ") + n), std::string::npos) << n << "\n" << x.out;
  EXPECT_EQ(Read(d / "out/good.txt"), "x");
  // Nothing is written outside the target folder and no subfolder is made, so good.txt is the only
  // thing in it.
  EXPECT_FALSE(Exists(d / "evil.txt"));
  EXPECT_FALSE(Exists(d / "out/sub"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d / "out"), {}), 1);
}

// Exit code 1 means the command was well formed but an input failed. Code 2 means a usage error:
// an unknown command or option, a missing -o, or an out-of-range --level.
TEST(PackCli, ErrorsNameTheFileAndExitNonZero) {
  Fixture f;
  Write(f.dir / "note.txt", "just text, no package here");
  struct Case { std::vector<std::string> args; int code; std::string text; } cases[] = {
      {{"list", f.dir / "note.txt"}, 1, f.dir / "note.txt"},
      {{"list", f.dir / "missing.exe"}, 1, "missing.exe: cannot open"},
      {{"extract", f.dir / "note.txt", f.dir / "o"}, 1, "no package"},
      {{"build", "-o", f.dir / "x.exe", "--stub", f.dir / "stub.exe", f.dir / "nope.bin"}, 1, "nope.bin: cannot open"},
      {{"build", "-o", f.dir / "x.exe", "--stub", f.dir / "note.txt"}, 1, "not a stub image"},
      {{"build", "-o", f.dir / "x.exe", "--no-stub", "--run", "zz.exe", f.dir / "src"}, 1, "zz.exe"},
      {{"build", "-o", f.dir / "x.exe", "--no-stub", "--level", "12"}, 2, "--level"},
      {{"build", "--no-stub"}, 2, "-o"},
      {{"build", "-o", f.dir / "x.exe", "--no-stub", "--bogus"}, 2, "--bogus"},
      {{"frobnicate"}, 2, "frobnicate"},
      {{"extract", f.dir / "setup.exe.002", f.dir / "o"}, 1, "later disk"},
      {{"unscramble", "junk"}, 1, "does not verify"},
  };
  // Each message must contain the given text, usually the file at fault, so a user can tell which
  // input failed.
  for (const auto& c : cases) {
    CliRun r = Pack(c.args);
    EXPECT_EQ(r.code, c.code) << c.args[0] << " " << r.out;
    EXPECT_NE(r.out.find(c.text), std::string::npos) << c.text << "\n" << r.out;
  }
  Write(f.dir / "lang_bad.ini", "[English]\nnot a pair\n");
  CliRun r = Pack({"build", "-o", f.dir / "x.exe", "--no-stub", "--lang", f.dir / "lang_bad.ini"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("lang_bad.ini: line 2"), std::string::npos) << r.out;
  // A source folder must be flat; a nested folder fails the whole build rather than being skipped.
  Write(f.dir / "src/sub/deep.txt", "x");
  r = Pack({"build", "-o", f.dir / "x.exe", "--no-stub", f.dir / "src"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("subfolders"), std::string::npos) << r.out;
}

// Five 3000-byte noise files plus the fixture's files, stored without compression, cannot fit one
// 6K disk. That forces at least a .002 and a .003 file.
TEST(PackCli, DiskSetsBuildListAndExtract) {
  Fixture f;
  for (int i = 0; i < 5; ++i) Write(f.dir / ("src/part" + std::to_string(i)), Noise(3000, 10 + i));
  std::vector<std::string> args = f.BuildArgs("setup.exe");
  // --store keeps the sizes fixed, so the disk count does not depend on how well the noise
  // compresses.
  args.insert(args.end(), {"--store", "--disk-size", "6K"});
  CliRun b = Pack(args);
  ASSERT_EQ(b.code, 0) << b.out;
  ASSERT_TRUE(Exists(f.dir / "setup.exe.002"));
  ASSERT_TRUE(Exists(f.dir / "setup.exe.003"));
  for (const char* n : {"setup.exe", "setup.exe.002", "setup.exe.003"}) {
    // 6K means 6144 bytes, and no disk file of the set, the first included, may be larger.
    EXPECT_LE(std::filesystem::file_size(f.dir / n), 6144u) << n;
  }
  // Listing a later disk on its own works, and it says that it is a later disk of a multi-disk
  // set.
  CliRun l = Pack({"list", "-v", f.dir / "setup.exe.002"});
  EXPECT_EQ(l.code, 0) << l.out;
  EXPECT_NE(l.out.find("later disk"), std::string::npos);
  EXPECT_NE(l.out.find("IsMultiDisk"), std::string::npos);
  CliRun x = Pack({"extract", f.dir / "setup.exe", f.dir / "out"});
  EXPECT_EQ(x.code, 0) << x.out;
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(Read(f.dir / ("out/part" + std::to_string(i))), Read(f.dir / ("src/part" + std::to_string(i))));
  // With one disk gone, extraction fails and names both the missing file and its disk number.
  std::filesystem::remove(f.dir / "setup.exe.003");
  CliRun missing = Pack({"extract", f.dir / "setup.exe", f.dir / "out2"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.out.find("setup.exe.003: cannot open disk 3"), std::string::npos) << missing.out;
}

// With --cd, setup.exe holds no entries of its own and is marked as a spanned CD set. The files
// are extracted from setup.exe.001.
TEST(PackCli, CdSetAndItsFirstDisk) {
  Fixture f;
  std::vector<std::string> args = f.BuildArgs("setup.exe");
  args.push_back("--cd");
  ASSERT_EQ(Pack(args).code, 0);
  CliRun l = Pack({"list", "-v", f.dir / "setup.exe"});
  EXPECT_NE(l.out.find("IsSpanCd"), std::string::npos) << l.out;
  EXPECT_NE(l.out.find("Entries:            0"), std::string::npos) << l.out;
  CliRun x = Pack({"extract", f.dir / "setup.exe.001", f.dir / "out"});
  EXPECT_EQ(x.code, 0) << x.out;
  EXPECT_EQ(Read(f.dir / "out/engine.exe"), "MZ engine");
}

// The setup.exe build only has to succeed. The damage goes into a stored (uncompressed) package,
// where a flipped bit changes entry bytes directly.
TEST(PackCli, ChecksumMismatchIsReported) {
  Fixture f;
  ASSERT_EQ(Pack(f.BuildArgs("setup.exe")).code, 0);
  ASSERT_EQ(Pack({"build", "-o", f.dir / "small.exe", "--stub", f.dir / "stub.exe", "--store", "-q",
                  f.dir / "src"}).code, 0);
  std::string bytes = Read(f.dir / "small.exe");
  // The stub is 1024 bytes, so offset 1100 lies past it.
  bytes[1100] ^= 0x40;  // inside the stored entries
  Write(f.dir / "small.exe", bytes);
  CliRun l = Pack({"list", "-v", f.dir / "small.exe"});
  // List reports the bad checksum as MISMATCH and exits 1. Extract refuses before writing any
  // file.
  EXPECT_EQ(l.code, 1);
  EXPECT_NE(l.out.find("MISMATCH"), std::string::npos) << l.out;
  EXPECT_EQ(Pack({"extract", f.dir / "small.exe", f.dir / "o1"}).code, 1);
  EXPECT_FALSE(Exists(f.dir / "o1/engine.exe"));
  // --ignore-checksum lets the damaged package extract with exit code 0.
  EXPECT_EQ(Pack({"extract", "--ignore-checksum", f.dir / "small.exe", f.dir / "o2"}).code, 0);
}

TEST(PackCli, PiecesEndPointerAndWebSetup) {
  Fixture f;
  Write(f.dir / "sig.bin", std::string(500, 'S'));
  std::vector<std::string> args = f.BuildArgs("setup.exe");
  args.insert(args.end(), {"--split", "2000", "--end-pointer", "--append-data", f.dir / "sig.bin"});
  ASSERT_EQ(Pack(args).code, 0);
  CliRun l = Pack({"list", "-v", f.dir / "setup.exe"});
  EXPECT_EQ(l.code, 0) << l.out;
  EXPECT_NE(l.out.find("After the package:  500 bytes"), std::string::npos) << l.out;
  EXPECT_NE(l.out.find("12#data.bin.00003"), std::string::npos) << l.out;
  CliRun x = Pack({"extract", f.dir / "setup.exe", f.dir / "out"});
  EXPECT_EQ(x.code, 0) << x.out;
  const std::string data = Read(f.dir / "data.bin");
  EXPECT_EQ(Read(f.dir / "out/12#data.bin"), data.substr(0, 2000));
  EXPECT_EQ(Read(f.dir / "out/12#data.bin.00003"), data.substr(4000));

  // A web setup carries no files, only the download settings. --download-size-of records the byte
  // size of the given file, here the setup.exe just built.
  CliRun w = Pack({"build", "-o", f.dir / "web.exe", "--stub", f.dir / "stub.exe", "-q", "--web-setup",
                "--confirm-download", "--creates-agent", "--agent-file", "au.exe", "--update-url",
                "http://example.test/u", "--info-file", "app.INFO", "--update-token", "u",
                "--download-location",
                "http://example.test/files", "--download-file", "setup.exe", "--always-download",
                "--download-token", "T-42", "--download-size-of", f.dir / "setup.exe"});
  ASSERT_EQ(w.code, 0) << w.out;
  CliRun lw = Pack({"list", "-v", f.dir / "web.exe"});
  // A web setup lists format version 3, where the plain builds above list version 2.
  for (const std::string& want : {std::string("FormatVersion:      3"), std::string("IsWebSetup:         1"),
                                 std::string("ConfirmDownload:    1"), std::string("DownloadToken:      \"T-42\""),
                                 std::string("AlwaysDownload:     1"),
                                 "DownloadSize:       " + std::to_string(std::filesystem::file_size(f.dir / "setup.exe"))})
    EXPECT_NE(lw.out.find(want), std::string::npos) << want << "\n" << lw.out;
}

// An agent that could never find, name or accept an update is not built,
// and neither is a setup that would write one.
TEST(PackCli, AgentsThatCannotWorkAreRefused) {
  Fixture f;
  const std::vector<std::string> web = {"--update-url", "http://u.test/app", "--info-file",
                                        "App.INFO", "--agent-file", "App_AU.exe",
                                        "--update-token", "t"};
  // Steps by two and compares only option names, which relies on web holding strict option/value
  // pairs.
  const auto without = [&](const std::string& option) {
    std::vector<std::string> out;
    for (size_t i = 0; i < web.size(); i += 2)
      if (web[i] != option) out.insert(out.end(), {web[i], web[i + 1]});
    return out;
  };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // An empty message marks a case that must build.
    const char* message;  // "" = built
  };
  const Case cases[] = {
      {"complete agent", web, ""},
      {"no update location", without("--update-url"), "needs --update-url"},
      {"no information file", without("--info-file"), "needs --info-file"},
      {"no agent file name", without("--agent-file"), "needs --agent-file"},
      {"no token", without("--update-token"), "needs --update-token"},
      {"nothing at all", {}, "needs --update-url, --info-file, --agent-file, --update-token"},
  };
  // Each case is tried both as an agent and as a setup that writes an agent.
  for (const Case& c : cases) {
    for (const char* kind : {"--agent", "--creates-agent"}) {
      const std::string out = f.dir / "out.exe";
      // A successful case leaves out.exe behind. Removing it before each run keeps a leftover file
      // from hiding a refused build that wrongly wrote output.
      std::filesystem::remove(out);
      std::vector<std::string> args = {"build", "-o", out, "--stub", f.dir / "stub.exe", "-q", kind};
      args.insert(args.end(), c.args.begin(), c.args.end());
      // A setup that writes an agent is a normal setup too, so it needs a run target and a source
      // folder.
      if (std::string(kind) == "--creates-agent")
        args.insert(args.end(), {"--run", "engine.exe", f.dir / "src"});
      CliRun r = Pack(args);
      const std::string what = std::string(c.name) + " " + kind;
      if (!*c.message) {
        EXPECT_EQ(r.code, 0) << what << ": " << r.out;
        continue;
      }
      // A refused build exits non-zero with the message and leaves no output file.
      EXPECT_NE(r.code, 0) << what;
      EXPECT_NE(r.out.find(c.message), std::string::npos) << what << ": " << r.out;
      EXPECT_FALSE(std::filesystem::exists(out)) << what;
    }
  }
  // An agent never extracts files: a file in one is a mistake.
  std::vector<std::string> args = {"build", "-o", f.dir / "agent.exe", "--stub", f.dir / "stub.exe",
                                   "-q", "--agent", f.dir / "data.bin"};
  args.insert(args.end(), web.begin(), web.end());
  CliRun r = Pack(args);
  EXPECT_NE(r.code, 0);
  EXPECT_NE(r.out.find("carries no files"), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(f.dir / "agent.exe"));
}

// A third-party installer's success codes (web item 6, after an empty key
// item) and a web setup bound to the one setup file it fetches.
TEST(PackCli, CountExitCodesAndDownloadSetupAreStored) {
  Fixture f;
  std::vector<std::string> args = f.BuildArgs("update.exe");
  args.insert(args.end(), {"--count-exit-codes", "0,3010"});
  CliRun b = Pack(args);
  ASSERT_EQ(b.code, 0) << b.out;
  const TGFileInfo update(f.dir / "update.exe");
  EXPECT_EQ(update.SuccessExitCodes(), "0,3010");
  EXPECT_EQ(update.PublisherKey(), "") << "no key: item 5 stays empty";
  EXPECT_NE(Pack({"list", "-v", f.dir / "update.exe"}).out.find("CountExitCodes:     0,3010"),
            std::string::npos);
  // Each of these values is refused as a usage error (code 2): empty, a non-number, a leading or
  // trailing comma, a space separator, a negative number, 4294967296 (one past the largest 32-bit
  // value), and an eleven-digit form.
  for (const char* bad : {"", "x", "0,", ",0", "1 2", "-1", "4294967296", "00000000001"}) {
    std::vector<std::string> a = f.BuildArgs("bad.exe");
    a.insert(a.end(), {"--count-exit-codes", bad});
    CliRun r = Pack(a);
    EXPECT_EQ(r.code, 2) << bad;
    EXPECT_NE(r.out.find("--count-exit-codes"), std::string::npos) << bad << ": " << r.out;
  }

  // The text is 27 bytes long, which is what DownloadSize must report. The stored SHA-256 must
  // match sha256sum's first 64 hex characters for the same file.
  Write(f.dir / "setup.bin", "the setup file of release 2");
  CliRun w = Pack({"build", "-o", f.dir / "web.exe", "--stub", f.dir / "stub.exe", "-q",
                   "--web-setup", "--download-location", "http://example.test/files",
                   "--download-file", "setup.exe", "--download-token", "T",
                   "--download-setup", f.dir / "setup.bin"});
  ASSERT_EQ(w.code, 0) << w.out;
  const TGFileInfo web(f.dir / "web.exe");
  EXPECT_EQ(web.DownloadSize(), "27");
  // sha256sum of the text above.
  CliRun sum = Shell("sha256sum " + Quote(f.dir / "setup.bin"));
  ASSERT_EQ(sum.code, 0);
  EXPECT_EQ(web.DownloadSha256(), sum.out.substr(0, 64));
  EXPECT_NE(Pack({"list", "-v", f.dir / "web.exe"}).out.find("DownloadSha256:     " + sum.out.substr(0, 64)),
            std::string::npos);
  // A --download-setup file that cannot be read stops the build, and the message names it.
  CliRun missing = Pack({"build", "-o", f.dir / "web2.exe", "--stub", f.dir / "stub.exe", "-q",
                         "--web-setup", "--download-setup", f.dir / "none.bin"});
  EXPECT_NE(missing.code, 0);
  EXPECT_NE(missing.out.find("none.bin"), std::string::npos) << missing.out;
}

// The first output line of scramble is the scrambled field. Descramble and the unscramble
// subcommand must both turn it back into the input.
TEST(PackCli, ScrambleHelpersRoundTrip) {
  CliRun s = Pack({"scramble", "hello world"});
  ASSERT_EQ(s.code, 0);
  const std::string field = s.out.substr(0, s.out.find('\n'));
  EXPECT_EQ(Descramble(field), "hello world");
  CliRun u = Pack({"unscramble", field});
  EXPECT_EQ(u.code, 0);
  EXPECT_EQ(u.out, "hello world\n");
}

// What an author ships: an agent and, on the server, an update setup and an
// inform file made with the same token. Read back as the agent reads them.
TEST(PackCli, AgentUpdateSetupAndInformFileShareTheToken) {
  // Builds an agent with tracing on. Each web field must read back as given, and the agent is not
  // marked as writing another agent.
  Fixture f;
  CliRun a = Pack({"build", "-o", f.dir / "App_AU.exe", "--stub", f.dir / "stub.exe", "-q", "--agent",
                   "--trace", "--update-url", "http://updates.example.test/app", "--info-file",
                   "App.v2.INFO", "--agent-file", "App_AU.exe", "--update-token", "s3cret|1"});
  ASSERT_EQ(a.code, 0) << a.out;
  TGFileInfo agent(f.dir / "App_AU.exe");
  EXPECT_TRUE(agent.IsAutoUpdateAgent());
  EXPECT_TRUE(agent.TraceOption());
  EXPECT_FALSE(agent.CreatesAgent());
  EXPECT_EQ(agent.UpdateUrl(), "http://updates.example.test/app");
  EXPECT_EQ(agent.InfoFileName(), "App.v2.INFO");
  EXPECT_EQ(agent.OriginalFileName(), "App.original");
  EXPECT_EQ(agent.AgentFileName(), "App_AU.exe");
  // UpdateToken(true) gives the plain token. UpdateToken(false) gives the form the agent holds,
  // kept as own and used for every match below.
  EXPECT_EQ(agent.UpdateToken(true), "s3cret|1");
  const std::string own = agent.UpdateToken(false);

  // Builds update.exe with the same token. Then the token value at the end is swapped and the
  // output path at index 2 is changed to build other.exe, which must not match own.
  std::vector<std::string> update = f.BuildArgs("update.exe");
  update.insert(update.end(), {"--update-token", "s3cret|1"});
  ASSERT_EQ(Pack(update).code, 0);
  update.back() = "other";
  update[2] = f.dir / "other.exe";
  ASSERT_EQ(Pack(update).code, 0);
  FileSource good(f.dir / "update.exe"), other(f.dir / "other.exe");
  EXPECT_TRUE(au::PackageTokenMatches(good, own));
  EXPECT_FALSE(au::PackageTokenMatches(other, own));

  // The body and the token both contain '|', and SplitInformFile must still return each of them
  // whole.
  Write(f.dir / "page.rtf", "{\\rtf1 Version 2|now}");
  for (bool scrambled : {false, true}) {
    std::vector<std::string> args = {"inform", "-o", f.dir / "App.inform", "--update-token", "s3cret|1",
                                      "--body-file", f.dir / "page.rtf", "--version", "200"};
    if (scrambled) args.push_back("--scrambled");
    CliRun i = Pack(args);
    ASSERT_EQ(i.code, 0) << i.out;
    EXPECT_NE(i.out.find("App.inform: "), std::string::npos) << i.out;
    const std::string file = Read(f.dir / "App.inform");
    // A scrambled inform file starts with "Scrambled=01"; a plain one does not. Both forms split
    // and match the agent's token.
    EXPECT_EQ(file.compare(0, 12, "Scrambled=01") == 0, scrambled);
    std::string token, body;
    EXPECT_TRUE(au::SplitInformFile(file, &token, &body));
    EXPECT_EQ(token, "s3cret|1");
    EXPECT_EQ(body, "{\\rtf1 Version 2|now}");
    EXPECT_TRUE(au::InformTokenMatches(file, own)) << scrambled;
  }
  // An empty --body is allowed. body starts as "-" so the check proves the split really set it to
  // empty. A different token must not match.
  ASSERT_EQ(Pack({"inform", "-o", f.dir / "Empty.inform", "--update-token", "t", "--body", ""}).code, 0);
  std::string token, body = "-";
  EXPECT_TRUE(au::SplitInformFile(Read(f.dir / "Empty.inform"), &token, &body));
  EXPECT_EQ(token, "t");
  EXPECT_EQ(body, "");
  EXPECT_FALSE(au::InformTokenMatches(Read(f.dir / "Empty.inform"), own));
}

// Usage faults exit with code 2 and file or content faults with code 1. After all of them,
// x.inform must still not exist.
TEST(PackCli, InformRefusesIncompleteOrBadInput) {
  Dir d;
  const std::string out = d / "x.inform";
  struct Case { std::vector<std::string> args; int code; const char* text; } cases[] = {
      {{"inform", "--update-token", "t", "--body", "b"}, 2, "-o FILE"},
      {{"inform", "-o", out, "--body", "b"}, 2, "--update-token"},
      {{"inform", "-o", out, "--update-token", "t"}, 2, "--body-file"},
      {{"inform", "-o", out, "--update-token", "t", "--body", "b", "--body", "c"}, 2, "one of --body-file"},
      {{"inform", "-o", out, "--update-token"}, 2, "needs a value"},
      {{"inform", "-o", out, "--update-token", "t", "--body", "b", "--key", "ab"}, 2, "--key"},
      {{"inform", "-o", out, "--update-token", "t", "--body", "b", "--bogus"}, 2, "--bogus"},
      {{"inform", "-o", out, "--update-token", "t", "--body-file", d / "missing.rtf"}, 1, "missing.rtf: cannot open"},
      {{"inform", "-o", out, "--update-token", "t", "--body", "b", "--label", "x|y"}, 1, "label contains '|'"},
      {{"inform", "-o", out, "--update-token", "t", "--body", "b", "--scrambled", "--key", " "}, 1, "scramble key"},
      {{"inform", "-o", d / "no/such/dir/x.inform", "--update-token", "t", "--body", "b"}, 1, "cannot create"},
  };
  for (const auto& c : cases) {
    CliRun r = Pack(c.args);
    EXPECT_EQ(r.code, c.code) << r.out;
    EXPECT_NE(r.out.find(c.text), std::string::npos) << c.text << "\n" << r.out;
  }
  EXPECT_FALSE(Exists(out));
}

// ---- publisher signatures ------------------------------------------------

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// Two publishers' keys and the files one of them publishes, signed.
struct Signed {
  // Key files are named mine.key/mine.pub and theirs.key/theirs.pub. pub_text is the first line of
  // mine.pub, the form --pubkey and --publisher-key take as text.
  Dir dir;
  std::string pub_text;
  const std::vector<std::string> names = {"App.INFO", "setup.exe", "App.inform"};
  // All three files are signed with mine.key in one sign run, which writes a .sig beside each. The
  // theirs key only exists to make another publisher's signature.
  Signed() {
    for (const char* k : {"mine", "theirs"}) {
      CliRun r = Pack({"keygen", dir / k});
      EXPECT_EQ(r.code, 0) << r.out;
    }
    pub_text = FirstLine(Read(dir / "mine.pub"));
    Write(dir / "App.INFO", "[NewSetup]\nVersionNew=200\n");
    Write(dir / "setup.exe", Noise(300000, 5));  // more than one read piece
    Write(dir / "App.inform", "INFORM|x|2|now|page");
    std::vector<std::string> args = {"sign", "--key", dir / "mine.key"};
    for (const auto& n : names) args.push_back(dir / n);
    CliRun r = Pack(args);
    EXPECT_EQ(r.code, 0) << r.out;
  }
  // Checks one file against mine.pub; the tool looks for the signature beside it as file.sig.
  CliRun Verify(const std::string& file) { return Pack({"verify", "--pubkey", dir / "mine.pub", dir / file}); }
};

// keygen writes NAME.pub and NAME.key and prints the public key's first line.
TEST(PackCliSignature, KeygenWritesAPrivateKeyOnceAndPrintsThePublicKey) {
  Dir d;
  CliRun r = Pack({"keygen", d / "pub"});
  ASSERT_EQ(r.code, 0) << r.out;
  const std::string pub = Read(d / "pub.pub");
  pubsig::PublicKey key;
  EXPECT_TRUE(pubsig::ParsePublicKey(pub, &key)) << pub;
  EXPECT_EQ(pub.back(), '\n');
  EXPECT_NE(r.out.find(FirstLine(pub) + "\n"), std::string::npos) << r.out;
  // The private key file must be readable and writable by its owner only.
  struct stat st;
  ASSERT_EQ(stat((d / "pub.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string pem = Read(d / "pub.key");
  EXPECT_NE(pem.find("PRIVATE KEY-----"), std::string::npos);

  // Neither file is replaced, and a lone .pub also stops it.
  r = Pack({"keygen", d / "pub"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("exists already"), std::string::npos) << r.out;
  EXPECT_EQ(Read(d / "pub.key"), pem);
  EXPECT_EQ(Read(d / "pub.pub"), pub);
  Write(d / "other.pub", "x");
  EXPECT_EQ(Pack({"keygen", d / "other"}).code, 1);
  EXPECT_FALSE(Exists(d / "other.key"));
  // A NAME in a folder that does not exist fails without leaving a key file.
  EXPECT_EQ(Pack({"keygen", d / "no/such/dir/k"}).code, 1);
  EXPECT_FALSE(Exists(d / "no/such/dir/k.key"));
}

// Each .sig is one newline-ended line that parses as a signature. Its key id must equal the id of
// mine.pub.
TEST(PackCliSignature, SignWritesOneLineNextToEachFileAndNothingElse) {
  Signed s;
  for (const auto& n : s.names) {
    const std::string line = Read(s.dir / (n + ".sig"));
    pubsig::Signature sig;
    pubsig::PublicKey key;
    ASSERT_TRUE(pubsig::ParseSignature(line, &sig)) << n << ": " << line;
    ASSERT_TRUE(pubsig::ParsePublicKey(s.pub_text, &key));
    EXPECT_EQ(sig.key_id, pubsig::KeyId(key)) << n;
    EXPECT_EQ(line.back(), '\n') << n;
  }
  // Two keys, three files, three signatures: no temporary file left over.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(s.dir.path()), {}), 4 + 3 + 3);
}

// One file per fault. Four of them are signed with mine.key and then damaged in different ways;
// theirs.bin is signed with the other key and nosig.bin is never signed.
TEST(PackCliSignature, VerifyTellsEachFault) {
  Signed s;
  // Damage done after signing, one per file.
  Write(s.dir / "changed.bin", "original bytes");
  Write(s.dir / "theirs.bin", "their file");
  Write(s.dir / "nosig.bin", "never signed");
  Write(s.dir / "junk.bin", "x");
  Write(s.dir / "flipped.bin", "x");
  Write(s.dir / "long.bin", "x");
  ASSERT_EQ(Pack({"sign", "--key", s.dir / "mine.key", s.dir / "changed.bin", s.dir / "junk.bin",
                  s.dir / "flipped.bin", s.dir / "long.bin"}).code, 0);
  // A good line followed by more than a .sig may hold.
  Write(s.dir / "long.bin.sig", Read(s.dir / "long.bin.sig") + std::string(2000000, ' '));
  ASSERT_EQ(Pack({"sign", "--key", s.dir / "theirs.key", s.dir / "theirs.bin"}).code, 0);
  std::string changed = Read(s.dir / "changed.bin");
  // One flipped bit in the signed content must give a mismatch.
  changed[3] ^= 1;
  Write(s.dir / "changed.bin", changed);
  Write(s.dir / "junk.bin.sig", "<html><body>404 Not Found</body></html>\n");
  std::string flipped = Read(s.dir / "flipped.bin.sig");
  const size_t at = flipped.size() - 20;  // inside the base64 of r||s
  flipped[at] = flipped[at] == 'A' ? 'B' : 'A';
  Write(s.dir / "flipped.bin.sig", flipped);

  struct Case {
    const char* file;
    int code;
    std::string text;
  } cases[] = {
      {"App.INFO", 0, "signature good: " + s.dir / "App.INFO.sig"},
      {"setup.exe", 0, "signature good: " + s.dir / "setup.exe.sig"},
      {"changed.bin", 1, "changed.bin.sig does not match " + s.dir / "changed.bin"},
      {"flipped.bin", 1, "flipped.bin.sig does not match"},
      {"theirs.bin", 1, "theirs.bin.sig was made with another key"},
      {"nosig.bin", 1, "nosig.bin.sig is missing"},
      {"junk.bin", 1, "junk.bin.sig is no signature"},
      {"long.bin", 1, "long.bin.sig is no signature"},
  };
  // The order of cases here fixes the order of verdicts expected from the JSON run below.
  for (const auto& c : cases) {
    CliRun r = s.Verify(c.file);
    EXPECT_EQ(r.code, c.code) << c.file << "\n" << r.out;
    EXPECT_NE(r.out.find(c.text), std::string::npos) << c.text << "\n" << r.out;
  }
  // The key text itself serves as well as the .pub file; one bad file among
  // good ones fails the run, and each file gets its line.
  CliRun all = Pack({"verify", "--pubkey", s.pub_text, s.dir / "App.INFO", s.dir / "App.inform"});
  EXPECT_EQ(all.code, 0) << all.out;
  CliRun mixed = Pack({"verify", "--pubkey", s.pub_text, s.dir / "App.INFO", s.dir / "nosig.bin"});
  EXPECT_EQ(mixed.code, 1) << mixed.out;
  EXPECT_NE(mixed.out.find("signature good"), std::string::npos) << mixed.out;
  EXPECT_NE(mixed.out.find("is missing"), std::string::npos) << mixed.out;
  // For scripts: one JSON document, a verdict per file in the given order.
  std::vector<std::string> json_args = {"verify", "--json", "--pubkey", s.dir / "mine.pub"};
  for (const auto& c : cases) json_args.push_back(s.dir / c.file);
  // The JSON document echoes the key, counts good and bad files, and gives per file its path, a
  // verdict word and a good flag, in argument order. The table of words follows the cases table.
  CliRun j = Pack(json_args);
  EXPECT_EQ(j.code, 1) << j.out;
  const nlohmann::json doc = nlohmann::json::parse(j.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << j.out;
  EXPECT_EQ(doc["key"], s.pub_text);
  EXPECT_EQ(doc["good"], 2);
  EXPECT_EQ(doc["bad"], 6);
  const char* const words[] = {"good", "good", "mismatch", "mismatch", "other-key", "missing", "malformed", "malformed"};
  ASSERT_EQ(doc["files"].size(), std::size(words));
  for (size_t i = 0; i < std::size(words); ++i) {
    EXPECT_EQ(doc["files"][i]["file"], s.dir / cases[i].file);
    EXPECT_EQ(doc["files"][i]["verdict"], words[i]) << cases[i].file;
    EXPECT_EQ(doc["files"][i]["good"], cases[i].code == 0) << cases[i].file;
  }
  // -q prints nothing at all but keeps the exit code.
  CliRun quiet = Pack({"verify", "-q", "--pubkey", s.pub_text, s.dir / "App.INFO", s.dir / "nosig.bin"});
  EXPECT_EQ(quiet.code, 1);
  EXPECT_EQ(quiet.out, "");
  // Signing again replaces the old line.
  ASSERT_EQ(Pack({"sign", "--key", s.dir / "mine.key", s.dir / "changed.bin"}).code, 0);
  EXPECT_EQ(s.Verify("changed.bin").code, 0);
}

// Key and file faults exit with code 1, naming the key file or saying "the key text". A missing
// FILE, missing --pubkey, missing option value, unknown option or wrong keygen arguments exit with
// code 2.
TEST(PackCliSignature, RefusesBadKeysAndArguments) {
  Signed s;
  Write(s.dir / "junk.pub", "not a key\n");
  // 64 bytes of 0x01 decode as a key of the right length that is not a point on P-256, so it
  // passes the text check and fails only the curve check.
  const std::string off_curve = "ecdsa-p256:" + pubsig::EncodeBase64(std::string(64, '\x01'));
  const std::string info = s.dir / "App.INFO";
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string text;
  } cases[] = {
      {{"verify", "--pubkey", s.dir / "junk.pub", info}, 1, "junk.pub: not a publisher key"},
      {{"verify", "--pubkey", "ecdsa-p256:AAAA", info}, 1, "the key text: not a publisher key"},
      {{"verify", "--pubkey", s.dir / "none.pub", info}, 1, "none.pub: cannot open"},
      {{"verify", "--pubkey", off_curve, info}, 1, "not a point on the P-256 curve"},
      {{"verify", "--pubkey", s.dir / "mine.pub"}, 2, "at least one FILE"},
      {{"verify", info}, 2, "needs --pubkey"},
      {{"sign", "--key", s.dir / "mine.pub", info}, 1, "mine.pub: not a PEM private key"},
      {{"sign", "--key", s.dir / "none.key", info}, 1, "none.key: cannot read"},
      {{"sign", "--key", s.dir / "mine.key", s.dir / "absent.bin"}, 1, "absent.bin: cannot open"},
      {{"sign", "--key"}, 2, "--key needs a value"},
      {{"sign", "--key", s.dir / "mine.key", "--bogus", info}, 2, "unknown option --bogus"},
      {{"keygen"}, 2, "keygen takes one NAME"},
  };
  for (const auto& c : cases) {
    CliRun r = Pack(c.args);
    EXPECT_EQ(r.code, c.code) << c.args[0] << " " << r.out;
    EXPECT_NE(r.out.find(c.text), std::string::npos) << c.text << "\n" << r.out;
  }
  // A failed sign must not leave a .sig for the file it could not read.
  EXPECT_FALSE(Exists(s.dir / "absent.bin.sig"));
}

// plain.exe is the same build without a key, kept as the reference for comparison.
TEST(PackCliSignature, BuildStoresThePublisherKeyAsWebItemFive) {
  Signed s;
  Fixture f;
  std::vector<std::string> base = f.BuildArgs("plain.exe");
  base.insert(base.end(), {"--update-url", "http://updates.example.test/app", "--info-file", "App.INFO",
                           "--agent-file", "App_AU.exe", "--update-token", "tok", "--hidden-setup"});
  ASSERT_EQ(Pack(base).code, 0);
  // The key is accepted either as a .pub file path or as its text, and both must store the same
  // text.
  for (const std::string& given : {s.dir / "mine.pub", s.pub_text}) {
    std::vector<std::string> keyed = base;
    keyed[2] = f.dir / "keyed.exe";
    keyed.insert(keyed.end(), {"--publisher-key", given});
    CliRun b = Pack(keyed);
    ASSERT_EQ(b.code, 0) << b.out;
    TGFileInfo plain(f.dir / "plain.exe"), info(f.dir / "keyed.exe");
    EXPECT_EQ(info.PublisherKey(), s.pub_text) << given;
    EXPECT_EQ(plain.PublisherKey(), "");
    // Items 0..4 as before, the key after them, nothing else changed.
    EXPECT_EQ(info.WebBlock(), plain.WebBlock() + s.pub_text + "|");
    EXPECT_EQ(info.UpdateUrl(), "http://updates.example.test/app");
    EXPECT_EQ(info.UpdateToken(true), "tok");
    EXPECT_TRUE(info.HiddenSetup());
    pubsig::PublicKey key;
    ASSERT_TRUE(pubsig::ParsePublicKey(s.pub_text, &key));
    CliRun l = Pack({"list", "-v", f.dir / "keyed.exe"});
    EXPECT_EQ(l.code, 0) << l.out;
    // The verbose listing shows the key and its key id. With no key, it shows no PublisherKey line
    // at all.
    EXPECT_NE(l.out.find("PublisherKey:       " + s.pub_text + "  (key id " + pubsig::KeyId(key) + ")"),
              std::string::npos) << l.out;
    std::filesystem::remove(f.dir / "keyed.exe");
  }
  CliRun l = Pack({"list", "-v", f.dir / "plain.exe"});
  EXPECT_EQ(l.out.find("PublisherKey"), std::string::npos) << l.out;

  // A key damaged in the file: the inspector says what the agent will do.
  PackageSpec spec;
  spec.stub = Stub();
  spec.raw_web_block = "||||||ecdsa-p256:AAAA|";
  ASSERT_TRUE(BuildPackageFile(spec, f.dir / "damaged.exe"));
  l = Pack({"list", "-v", f.dir / "damaged.exe"});
  EXPECT_NE(l.out.find("PublisherKey:       ecdsa-p256:AAAA  (damaged: the agent refuses every update)"),
            std::string::npos) << l.out;
}

// Each bad key fails the build with code 1, and no setup.exe is left. An empty key is treated as a
// file path, so it fails as "cannot open".
TEST(PackCliSignature, BuildRefusesABadPublisherKey) {
  Fixture f;
  Write(f.dir / "junk.pub", "ecdsa-p256:not base64\n");
  // 5000 bytes is over the size the tool accepts for a key file.
  Write(f.dir / "big.pub", std::string(5000, ' '));
  const std::string off_curve = "ecdsa-p256:" + pubsig::EncodeBase64(std::string(64, '\x01'));
  struct Case {
    std::string key;
    std::string text;
  } cases[] = {
      {f.dir / "junk.pub", "--publisher-key: " + (f.dir / "junk.pub") + ": not a publisher key"},
      {f.dir / "big.pub", "too large for a key file"},
      {f.dir / "none.pub", "none.pub: cannot open"},
      {"ecdsa-p256:AAAA", "--publisher-key: the key text: not a publisher key"},
      {off_curve, "not a point on the P-256 curve"},
      {"", "cannot open"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = f.BuildArgs("setup.exe");
    args.insert(args.end(), {"--publisher-key", c.key});
    CliRun r = Pack(args);
    EXPECT_EQ(r.code, 1) << c.key << "\n" << r.out;
    EXPECT_NE(r.out.find(c.text), std::string::npos) << c.text << "\n" << r.out;
    EXPECT_FALSE(Exists(f.dir / "setup.exe")) << c.key;
  }
}

}  // namespace

// Progress is for people: shown on a terminal, never in a pipe or log, and
// not with -q; the summary gives the totals and names what was stored as is.
TEST(PackCli, ProgressOnlyOnATerminalAndASummaryWithTheRatio) {
  // The 2 MiB noise barely compresses and is stored as it is. The 1 MiB run of 'a' shrinks, so 3.0
  // MiB packs into 2.0 MiB (67%) with one entry stored.
  Fixture f;
  Write(f.dir / "in/noise.bin", Noise(2 * 1024 * 1024, 3));
  Write(f.dir / "in/log.txt", std::string(1024 * 1024, 'a'));
  const std::vector<std::string> build = {"build", "-o", f.dir / "s.exe", "--stub", f.dir / "stub.exe",
                                          f.dir / "in"};
  // The command line is run through a shell, so the pipe case and the terminal cases use the same
  // arguments.
  std::string line = PACK_BIN;
  for (const auto& a : build) line += " " + Quote(a);
  struct Case {
    const char* what;
    std::string command;
    bool progress, summary;
  } cases[] = {
      {"pipe", line, false, true},
      {"terminal", "script -qec " + Quote(line) + " /dev/null", true, true},
      {"terminal, -q", "script -qec " + Quote(line + " -q") + " /dev/null", false, false},
  };
  for (const Case& c : cases) {
    CliRun r = Shell(c.command);
    EXPECT_EQ(r.code, 0) << c.what << ": " << r.out;
    // Progress lines appear only on a terminal without -q. The summary appears in a pipe and on a
    // terminal, but not with -q.
    EXPECT_EQ(r.out.find("packing 1/2") != std::string::npos, c.progress) << c.what << ": " << r.out;
    EXPECT_EQ(r.out.find("packed 3.0 MiB into 2.0 MiB (67%); 1 entry stored as it is") != std::string::npos,
              c.summary)
        << c.what << ": " << r.out;
  }
  PackageContents pc;
  FileSource src(f.dir / "s.exe");
  // Reads the package back to check which entry was compressed: the text one is, and the noise
  // entry is stored with its exact bytes.
  ASSERT_TRUE(ReadPackageContents(src, false, true, &pc)) << pc.error;
  ASSERT_EQ(pc.entries.size(), 2u);
  EXPECT_TRUE(pc.entries[0].compressed) << pc.entries[0].name;
  EXPECT_FALSE(pc.entries[1].compressed) << pc.entries[1].name;
  EXPECT_EQ(pc.entries[1].content, Noise(2 * 1024 * 1024, 3));
}

// What an author sees first: the kind, files, sizes and the checksum's state
// in words; texts in their code page; and for scripts one JSON document with
// the stored fields, read back here with a JSON reader.
TEST(PackCli, ListSummaryJsonAndCodePages) {
  // Both languages are written in their own code pages. The verbose listing and the JSON must show
  // them converted to UTF-8.
  Fixture f;
  // German in code page 1252 (ü = 0xFC), Russian in 1251 (Д = 0xC4).
  Write(f.dir / "lang.ini", "[German]\ns1=Pr\xFC" "fung l\xE4uft\nCharset=0\n[Russian]\ns1=\xC4\xE0\nCharset=204\n");
  std::vector<std::string> args = f.BuildArgs("setup.exe");
  for (const char* a : {"--update-url", "http://example.test/u", "--info-file", "app.INFO", "--agent-file",
                        "app_au.exe", "--update-token", "tok", "--creates-agent"})
    args.push_back(a);
  ASSERT_EQ(Pack(args).code, 0);
  // Over 51200 bytes, the setup sums nothing, so list reports the checksum as "not checked" rather
  // than ok.
  Write(f.dir / "big/noise.bin", Noise(60000, 9));  // over 51200 bytes: the setup sums nothing
  ASSERT_EQ(Pack({"build", "-q", "-o", f.dir / "big.exe", "--stub", f.dir / "stub.exe", f.dir / "big"}).code, 0);

  // The plain listing is a short summary in words. Stored field names such as Reserved20 appear
  // only with -v.
  CliRun s = Pack({"list", f.dir / "setup.exe"});
  EXPECT_EQ(s.code, 0) << s.out;
  for (const char* want : {": a setup that also writes an auto-update agent\n", "  Files:      3, ",
                           "  Runs:       engine.exe /s\n", "  Checksum:   ok\n", "  Languages:  German, Russian\n",
                           "  Updates:    app.INFO for agent app_au.exe from http://example.test/u\n"})
    EXPECT_NE(s.out.find(want), std::string::npos) << want << "\n" << s.out;
  EXPECT_EQ(s.out.find("Reserved20"), std::string::npos) << "stored fields belong under -v\n" << s.out;
  CliRun v = Pack({"list", "-v", f.dir / "setup.exe"});
  EXPECT_NE(v.out.find("s1=Pr\xC3\xBC" "fung l\xC3\xA4uft"), std::string::npos) << v.out;
  EXPECT_NE(v.out.find("s1=\xD0\x94\xD0\xB0"), std::string::npos) << v.out;
  CliRun big = Pack({"list", f.dir / "big.exe"});
  EXPECT_NE(big.out.find("Checksum:   not checked"), std::string::npos) << big.out;
  // -q suppresses the listing entirely for a valid package.
  EXPECT_EQ(Pack({"list", "-q", f.dir / "big.exe"}).out, "");

  // The JSON groups the trailer fields, the web items, the languages with their code pages, the
  // entries, and the totals. A key named error is present and null when reading succeeded.
  CliRun j = Pack({"list", "--json", f.dir / "setup.exe"});
  ASSERT_EQ(j.code, 0) << j.out;
  const nlohmann::json doc = nlohmann::json::parse(j.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << j.out;
  EXPECT_EQ(doc["trailer"]["format_version"], 2);
  EXPECT_EQ(doc["trailer"]["file_count"], 3);
  EXPECT_EQ(doc["trailer"]["checksum"], "ok");
  EXPECT_EQ(doc["trailer"]["creates_agent"], true);
  EXPECT_EQ(doc["trailer"]["is_web_setup"], false);
  EXPECT_EQ(doc["trailer"]["space_table"].size(), 9u);
  EXPECT_EQ(doc["web"]["update_url"], "http://example.test/u");
  EXPECT_EQ(doc["web"]["update_token"]["text"], "tok");
  EXPECT_EQ(doc["web"]["update_token"]["verifies"], true);
  EXPECT_EQ(doc["languages"][0]["texts"]["s1"], "Pr\xC3\xBC" "fung l\xC3\xA4uft");
  EXPECT_EQ(doc["languages"][1]["code_page"], 1251);
  ASSERT_EQ(doc["entries"].size(), 3u);
  EXPECT_EQ(doc["entries"][0]["name"], "12#data.bin");
  EXPECT_EQ(doc["entries"][0]["size"], 5000);
  EXPECT_EQ(doc["entries"][0]["date"], "2023-05-06 07:08:10");
  EXPECT_EQ(doc["entries"][1]["run"], true);
  EXPECT_EQ(doc["entries"][1]["run_args"], "/s");
  // The unpacked total is data.bin's 5000 bytes plus the 9 bytes of "MZ engine" and the 7 of "read
  // me".
  EXPECT_EQ(doc["totals"]["unpacked_bytes"], 5000 + 9 + 7);
  EXPECT_TRUE(doc["error"].is_null());
  const nlohmann::json big_doc = nlohmann::json::parse(Pack({"list", "--json", f.dir / "big.exe"}).out, nullptr, false);
  EXPECT_EQ(big_doc["trailer"]["checksum"], "not checked");
  EXPECT_EQ(big_doc["entries"][0]["form"], "stored");

  // Not a setup at all, or one cut short: said in words, the reason after.
  Write(f.dir / "cut.exe", Read(f.dir / "setup.exe").substr(0, 3000));
  for (const char* file : {"note.txt", "cut.exe"}) {
    Write(f.dir / "note.txt", "just text");
    CliRun r = Pack({"list", f.dir / file});
    EXPECT_EQ(r.code, 1) << file;
    EXPECT_NE(r.out.find("not a setup made by pack, or a setup cut short"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("no whole trailer"), std::string::npos) << r.out;
  }
}
