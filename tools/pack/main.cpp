// pack: builds setup executables (stub + package), disk and CD sets, and
// lists or extracts existing ones. Run "pack --help" for the options.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <utime.h>
#ifdef _WIN32
#include <direct.h>
#include <io.h>
// The Windows runtime spells these functions with a leading underscore. The macros let Build test
// whether stderr is a terminal using the POSIX names on both platforms.
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image_identity.h"
#include "list_command.h"
#include "package/publisher_sig.h"
#include "pack_messages.h"
#include "package_writer.h"
#include "release_check_commands.h"
#include "setupstub_version.h"
#include "sign_commands.h"
#include "stub_locate.h"
#include "ui/sub.h"

using namespace packwriter;

namespace {

// Help text printed by --help of build, extract and inform, by main for help and for the keygen,
// sign, verify, release and check commands, and handed to packlist::List. Its exit code list (0
// success, 1 error, 2 usage) matches what the commands in this file return through Fail and Usage.
const char kUsage[] =
    "Usage:\n"
    "  pack build -o SETUP.EXE [--stub STUB.EXE] [options] FILE|FOLDER...\n"
    "  pack list [-v] [--json] [-q] [--first-disk|--later-disk] FILE\n"
    "                            a summary and the entries; -v every stored field;\n"
    "                            --json one JSON document (see the README)\n"
    "  pack extract [-q] [--ignore-checksum] FILE DIR\n"
    "  pack --version            print the version of pack and of the stub it ships with\n"
    "  pack scramble TEXT        print TEXT as a scrambled token field\n"
    "  pack unscramble TEXT      print the plain text of a token field\n"
    "  pack inform -o FILE --update-token TEXT (--body-file FILE | --body TEXT) [options]\n"
    "                            write an inform file: the page an agent shows\n"
    "                            instead of running an update\n"
    "  pack keygen [-q] NAME     make a publisher key: NAME.key (private, mode 0600;\n"
    "                            pack.exe: the folder's permissions; never\n"
    "                            overwritten) and NAME.pub (the key text, also printed)\n"
    "  pack sign [-q] --key NAME.key FILE...\n"
    "                            write FILE.sig for each FILE: ECDSA P-256 over\n"
    "                            SHA-256 of the whole file\n"
    "  pack verify [-q] [--json] --pubkey PUB FILE...\n"
    "                            check each FILE against FILE.sig as an agent would;\n"
    "                            PUB is NAME.pub or the key text; exit 0 only when\n"
    "                            all are good; --json: one JSON document with a\n"
    "                            verdict per file (see the README)\n"
    "                            (pack and pack.exe read and write the same key files:\n"
    "                            unencrypted PKCS#8 PEM as OpenSSL writes it)\n"
    "  pack release --agent AGENT.EXE --folder DIR --version N (--setup FILE | --inform FILE)\n"
    "               [options]    put a release in the update folder (see below)\n"
    "  pack check AGENT.EXE --installed VERSION [options]\n"
    "                            what an agent with that installed version does at its\n"
    "                            next probe (see below)\n"
    "                            (pack.exe fetches with the system's WinINet)\n"
    "\n"
    "build: files and layout\n"
    "  -o, --output FILE          the setup executable to write; further disk files are\n"
    "                             named FILE.002, FILE.003 ... (CD sets: FILE.001 ...)\n"
    "  --stub FILE                the stub image (stub.exe, PE header at offset 256)\n"
    "  --no-stub                  write the package alone, without an image\n"
    "  FILE, --add FILE           add a file under its own name\n"
    "  --add-as FILE NAME         add a file under the stored NAME; NAME may carry a\n"
    "                             \"12#\" prefix and a run mark \"*\" with arguments\n"
    "  FOLDER                     add the files of a folder (subfolders are refused:\n"
    "                             the setup extracts into one folder)\n"
    "  --run NAME                 the program to start after extraction (the engine)\n"
    "  --run-args TEXT            command-line arguments stored after its run mark\n"
    "  --level N                  zlib compression level 0..9 (default 6)\n"
    "  --store                    store every file uncompressed\n"
    "  --store-file NAME          store this file uncompressed (repeatable)\n"
    "  --split SIZE               split files larger than SIZE into pieces NAME,\n"
    "                             NAME.00002, NAME.00003 ... (extracted as separate files)\n"
    "  --date \"YYYY-MM-DD HH:MM:SS\" date of every file (default: modification time;\n"
    "                             with SOURCE_DATE_EPOCH set, at most that time, in UTC,\n"
    "                             so that the same inputs give the same bytes)\n"
    "  --disks N                  spread the package over N disk files\n"
    "  --disk-size SIZE           fill disk files up to SIZE bytes each (e.g. 1457664,\n"
    "                             1440K, 650M)\n"
    "  --cd                       CD set: FILE is the level-1 executable (IsSpanCd, no\n"
    "                             files), FILE.001 the first disk with the files\n"
    "  --end-pointer              store the package end at bytes 248..255, so that data\n"
    "                             (a signature) may follow the package\n"
    "  --append-data FILE         append FILE's bytes after the package\n"
    "\n"
    "build: the image's identity (only the package's copy of the stub changes)\n"
    "  --version-info KEY=VALUE   version information as Explorer's Properties show it\n"
    "                             (repeatable); KEY is CompanyName, FileDescription,\n"
    "                             FileVersion, InternalName, LegalCopyright,\n"
    "                             OriginalFilename, ProductName, ProductVersion or\n"
    "                             Comments; VALUE is UTF-8 text; FileVersion and\n"
    "                             ProductVersion are four numbers (2.1.0.15), and the\n"
    "                             numeric versions follow them. Replaces the stub's\n"
    "                             version information as a whole\n"
    "  --icon FILE.ico            the icon of the file (all images of FILE.ico)\n"
    "  --execution-level LEVEL    asInvoker, highestAvailable or requireAdministrator:\n"
    "                             a trustInfo element in the manifest (without it\n"
    "                             Windows decides, and may ask to elevate a file\n"
    "                             named like a setup)\n"
    "\n"
    "build: header blocks\n"
    "  --lang FILE                language texts: [English] sections of key=value lines\n"
    "                             (s0..s12, BtnText, Error, Attention, Confirm, Charset,\n"
    "                             FontSize, FontName), several languages per file\n"
    "  --update-url URL           where the auto-update agent looks for updates\n"
    "  --info-file NAME           the update information file (app.INFO)\n"
    "  --agent-file NAME          file name of the auto-update agent\n"
    "  --update-token TEXT        update token (plain; stored scrambled)\n"
    "  --hidden-setup             run the engine without a window\n"
    "  --publisher-key PUB        publisher-signed updates: the agent then takes only\n"
    "                             files whose FILE.sig verifies with this key (PUB is\n"
    "                             NAME.pub from pack keygen, or the key text)\n"
    "  --download-location URL    web setup: where the setup file is fetched from\n"
    "  --download-file NAME       web setup: the setup file's name\n"
    "  --always-download          web setup: fetch even when a copy lies beside it\n"
    "  --download-token TEXT      web setup: token that the fetched file must carry\n"
    "  --download-size BYTES      web setup: size shown in the download question\n"
    "  --download-size-of FILE    take that size from FILE\n"
    "  --download-setup FILE      web setup: the setup file it will fetch; stores its\n"
    "                             size and its SHA-256, and the web setup then takes\n"
    "                             no other file (refused as a foreign token)\n"
    "  --count-exit-codes LIST    an update setup whose engine cannot remove the\n"
    "                             completion atom (a third-party installer): its run\n"
    "                             counts as completed when the engine ends with one\n"
    "                             of these codes (comma-separated, e.g. 0 or 0,3010)\n"
    "\n"
    "build: trailer\n"
    "  --confirm-temp-extraction  always tell the user before extracting\n"
    "  --activity-bar             show the activity bar during the setup run\n"
    "  --quick-start              no cosmetic pauses in the setup run (the window is not\n"
    "                             held a second before and after unpacking, the engine's\n"
    "                             end is seen at once); texts, steps, handshake and exit\n"
    "                             code stay the same\n"
    "  --trace                    write the trace log (agents only)\n"
    "  --multi-disk, --span-cd    set these option bits by hand (normally set by\n"
    "                             --disks/--disk-size and --cd)\n"
    "  --option-bits N            OR raw option bits (0..255) into the trailer\n"
    "  --web-setup                this setup downloads the real setup file first\n"
    "  --confirm-download         ask before that download\n"
    "  --creates-agent            the setup run also writes the auto-update agent\n"
    "  --agent                    mark the file itself as an auto-update agent\n"
    "  --format-version N         header blocks (2, or 3 with a download block)\n"
    "  --checksum N, --file-count N, --space-table N,N,... (9 values),\n"
    "  --trailer-length N, --magic N, --reserved20 N, --reserved64 N\n"
    "                             override computed trailer fields (for testing)\n"
    "\n"
    "  -q, --quiet                no progress and no summary\n"
    "  -v, --verbose              say which stub was taken\n"
    "  Without --stub, build takes the stub.exe installed with pack (PREFIX/share/setupstub/\n"
    "  beside PREFIX/bin/pack, or beside pack.exe), or the build tree's when pack runs there.\n"
    "\n"
    "inform: fields \"label|token|version|date|body\"; the agent reads the token and\n"
    "the body (which may hold \"|\")\n"
    "  -o, --output FILE          the inform file to write\n"
    "  --update-token TEXT        the agent's update token (plain; stored scrambled)\n"
    "  --body-file FILE           the page (RichEdit text), taken byte for byte\n"
    "  --body TEXT                the page as text (empty: the agent opens the\n"
    "                             [AutoInform] DownloadURL_INFORM address instead)\n"
    "  --label TEXT               first field, ignored by the agent (default INFORM)\n"
    "  --version TEXT             third field, ignored by the agent: the version offered\n"
    "  --date TEXT                fourth field, ignored by the agent\n"
    "  --scrambled                write the whole file in the \"Scrambled=01\" form\n"
    "  --key C                    its key character, '!' to 'z' (default K)\n"
    "  --quiet                    no summary\n"
    "\n"
    "release: copies the setup (or inform file) into DIR and writes the information\n"
    "file named by the agent (its other lines stay as they are), signs both with\n"
    "--key, then checks DIR as the agent would. Refused with nothing written: a\n"
    "damaged setup, another token, web items or publisher key than the agent's, a\n"
    "version not above the one offered, a keyed agent without --key or another key.\n"
    "Refused unless --force: ValidVersions without the previous VersionNew, an\n"
    "unchanged Stamp for a new version, a FILE.sig older than FILE in DIR\n"
    "  --agent FILE               the agent (its web items and publisher key)\n"
    "  --folder DIR               what goes to the agent's update location\n"
    "  --version N                VersionNew, above the version offered now\n"
    "  --setup FILE               offer this update setup, or\n"
    "  --inform FILE              offer this inform file ([General] AutoInform=1)\n"
    "  --key NAME.key             the publisher key (needed for a keyed agent)\n"
    "  --rollout P                RolloutPercent 0..100 (0 pauses). The same version\n"
    "                             and file again with --rollout changes only that:\n"
    "                             Stamp stays, users who declined are not asked again\n"
    "  --stamp N                  Stamp (default: the old Stamp + 1, or 1)\n"
    "  --valid-versions LIST      ValidVersions (installed versions the offer is for)\n"
    "  --ask-download 0|1         RequestConfirmationBeforeDownload\n"
    "  --force-download 0|1       RequestConfirmationBeforeDownloadForce (a notice)\n"
    "  --ask-install 0|1          RequestConfirmationBeforeInstall\n"
    "  --force-install 0|1        RequestConfirmationBeforeInstallForce (a notice)\n"
    "  --background 0|1           BackgroundUpdate\n"
    "  --shutdown METHOD          ShutDownMethod (\"Using WM_CLOSE\", ...)\n"
    "  --running-process PATH     RunningProcess\n"
    "  --restart 0|1              RestartProcess\n"
    "  --inform-finish 0|1        InformFinish\n"
    "  --program-name NAME        [NewSetup] ProgramName\n"
    "  --force                    release despite the warnings, or a version not above\n"
    "  --quiet                    no summary\n"
    "\n"
    "check: fetches the information file (with its signature) as the agent does, runs\n"
    "the agent's decision for an installation that has not acted on the offer yet\n"
    "(Stamp 0) and prints its code and text (6 - OK, 7 - Not yet: outside the staged\n"
    "rollout, ...), then fetches the offered file and checks size, SHA-256, token and\n"
    "signature. Exit code 0 every installed version given updates, 3 some do not,\n"
    "4 the offer is broken (information or offered file refused), 1 error, 2 usage\n"
    "  --installed V|A-B          installed version(s); repeatable, one line each\n"
    "  --from URL|DIR             fetch from here instead of the agent's update\n"
    "                             location (a folder before it is uploaded)\n"
    "  --bucket B                 the installation's RolloutBucket 0..99 (default 0,\n"
    "                             the first a rollout reaches)\n"
    "  --interactive              as an interactive check (takes a started rollout)\n"
    "  --cacert FILE              trust these certificate authorities (PEM) for https\n"
    "                             (native pack only: pack.exe trusts the system's)\n"
    "  --trace                    also print the agent's trace lines\n"
    "  --quiet                    only the result line\n"
    "\n"
    "Sizes accept K, M and G suffixes (1024 multiples). Numbers accept 0x for hex.\n"
    "Exit code 0 on success, 1 on any error, 2 on a usage error.\n";

using packcli::Fail;
using packcli::Usage;

// The native build knows its own tree: pack run from where it was built
// takes that tree's stub when no --stub is given (stub_locate.h).
#ifdef PACK_BUILD_SELF
const char kBuildTreeStub[] = PACK_BUILD_STUB;
// Resolves the build tree's own pack path with realpath to a canonical absolute path, so
// ChooseStub can compare it against the running executable's path. If the path cannot be resolved,
// the result is an empty string.
std::string BuildTreeSelf() {
  char buf[PATH_MAX];
  return realpath(PACK_BUILD_SELF, buf) ? std::string(buf) : std::string();
}
#else
// Without PACK_BUILD_SELF, both the build-tree stub and the build-tree self path are empty
// strings. ChooseStub then gets nothing from the build tree to offer.
const char kBuildTreeStub[] = "";
std::string BuildTreeSelf() { return std::string(); }
#endif

// Replaces *out with the file's bytes, read in 64 KiB chunks, so a file of any size ends up as one
// string. On failure *error names the path and false is returned; *out may then hold a partial
// read. Callers must pass non-null out and error.
bool ReadWholeFile(const std::string& path, std::string* out, std::string* error) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *error = path + ": cannot open: " + std::strerror(errno);
    return false;
  }
  out->clear();
  char buf[65536];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, got);
  // The error flag is taken before fclose, because the stream may not be used after it is closed.
  const bool bad = std::ferror(f) != 0;
  std::fclose(f);
  if (bad) {
    *error = path + ": read error";
    return false;
  }
  return true;
}

// Parses an unsigned number. strtoull with base 0 accepts decimal, 0x hex and leading-0 octal
// ("010" is 8). With size_suffix, exactly one trailing K, M or G (any case) multiplies by 1024,
// 1024² or 1024³: "1440K" gives 1474560 and "650M" gives 681574400. "1KB", a suffix without
// size_suffix, and any other trailing text are refused.
bool ParseNumber(const std::string& text, uint64_t* value, bool size_suffix) {
  if (text.empty()) return false;
  char* end = nullptr;
  // errno is cleared so that an ERANGE seen afterwards comes from this strtoull call alone.
  errno = 0;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  // end equal to the start means no digits were read. A leading '-' is refused explicitly, because
  // strtoull would otherwise turn "-1" into a huge positive value.
  if (errno || end == text.c_str() || text[0] == '-') return false;
  uint64_t mult = 1;
  std::string rest(end);
  if (size_suffix && rest.size() == 1) {
    const char c = char(std::toupper(static_cast<unsigned char>(rest[0])));
    if (c == 'K') mult = 1024;
    else if (c == 'M') mult = 1024 * 1024;
    else if (c == 'G') mult = 1024ull * 1024 * 1024;
    else return false;
  } else if (!rest.empty()) {
    return false;
  }
  // The multiplication is checked before it is done. For example, 2^34 with the G suffix would
  // need 2^64 and is refused instead of wrapping to 0.
  if (mult > 1 && v > UINT64_MAX / mult) return false;
  *value = uint64_t(v) * mult;
  return true;
}

// stat follows symbolic links, so a link to a folder counts as a folder. A missing path gives
// false.
bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An existing folder counts as success. A path that exists as a file makes mkdir fail, so false is
// returned. The 0777 mode is narrowed by the process umask.
bool MakeFolder(const std::string& path) {
  if (IsFolder(path)) return true;
#ifdef _WIN32
  return _mkdir(path.c_str()) == 0;
#else
  return mkdir(path.c_str(), 0777) == 0;
#endif
}

// Creates every prefix that ends just before a '/' or '\', then the whole path. "out/a/b" makes
// "out", "out/a" and "out/a/b" in that order. Starting at 1 keeps the empty prefix of an absolute
// "/x" path out. A repeated or trailing separator yields a prefix that already is a folder, which
// MakeFolder accepts.
bool MakeFolders(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      const std::string part = path.substr(0, i);
      // A bare drive prefix such as "C:" cannot be created with mkdir, so it is skipped. The next
      // prefix, "C:/dir", is then made.
      if (part.size() == 2 && part[1] == ':') continue;
      if (!MakeFolder(part)) return false;
    }
  }
  return true;
}

// Local time, or UTC for reproducible builds (the output must not depend
// on the build machine's time zone).
uint32_t DosTimeOf(time_t t, bool utc = false) {
  struct tm lt;
#ifdef _WIN32
  // A failed conversion yields 0. Build stores that as the entry date, and Extract treats a 0 date
  // as "leave the file's time alone".
  if ((utc ? gmtime_s(&lt, &t) : localtime_s(&lt, &t)) != 0) return 0;
#else
  if (!(utc ? gmtime_r(&t, &lt) : localtime_r(&t, &lt))) return 0;
#endif
  // struct tm counts years from 1900 and months from 0, so both are shifted back to calendar
  // numbers before packing.
  return DosDateTime(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);
}

// Inverse of the DOS stamp. The high 16 bits are the date: the year since 1980 in bits 9 and up,
// the month in bits 5..8, the day in bits 0..4. The low 16 bits are the time: the hour in bits 11
// and up, the minute in bits 5..10, and seconds divided by two in bits 0..4. A seconds field of 29
// therefore gives 58 seconds.
time_t TimeOfDos(uint32_t v) {
  struct tm lt;
  std::memset(&lt, 0, sizeof lt);
  const uint32_t date = v >> 16, time = v & 0xFFFF;
  // tm_year counts from 1900 while the DOS year counts from 1980, hence 80 plus the field. tm_mon
  // is 0-based, hence the minus one.
  lt.tm_year = int(80 + (date >> 9));
  lt.tm_mon = int((date >> 5) & 15) - 1;
  lt.tm_mday = int(date & 31);
  lt.tm_hour = int(time >> 11);
  lt.tm_min = int((time >> 5) & 63);
  lt.tm_sec = int((time & 31) * 2);
  // -1 lets mktime decide whether daylight saving time applies. mktime reads the fields as local
  // time and returns -1 when the time cannot be represented.
  lt.tm_isdst = -1;
  return mktime(&lt);
}

// Accepts "YYYY-MM-DD" alone, with the time taken as 00:00:00 (sscanf returns 3), or the full form
// with a time (sscanf returns 6). Four or five converted fields are refused. The year range
// 1980..2107 is exactly what the 7-bit DOS year field, counted from 1980, can hold. Each other
// field is checked against its own range only.
bool ParseDate(const std::string& text, uint32_t* dos) {
  int y, mo, d, h = 0, mi = 0, s = 0;
  const int n = std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s);
  if ((n != 3 && n != 6) || y < 1980 || y > 2107 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 ||
      mi > 59 || s > 59 || h < 0 || mi < 0 || s < 0)
    return false;
  *dos = DosDateTime(y, mo, d, h, mi, s);
  return true;
}

// Returns the text after the last '/' or '\', so "dir\a.txt" gives "a.txt". A path ending in a
// separator gives "", which Build refuses as an empty stored name.
std::string BaseName(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// ---- build ---------------------------------------------------------------

struct Input {
  // Source path as given on the command line or built from a folder listing.
  std::string path;
  // Stored name from --add-as. When it is empty, Build uses BaseName of the path instead.
  std::string name;
};

// Progress on a terminal only: one line, rewritten.
// One line on stderr, rewritten in place: only on a terminal, and at most a
// few times a second however many pieces a large file has.
struct Progress {
  // Build sets this only when not quiet and stderr is a terminal, so redirected output never gets
  // carriage-return lines.
  bool on = false;
  // The throttle state lives behind shared_ptr because operator() is const and Build copies this
  // object into spec.progress. Every copy updates the same counters.
  std::shared_ptr<std::time_t> last = std::make_shared<std::time_t>(0);
  // SIZE_MAX can never equal a real entry index, so the very first call always prints.
  std::shared_ptr<size_t> last_entry = std::make_shared<size_t>(SIZE_MAX);
  void operator()(const BuildProgress& p) const {
    if (!on) return;
    // An entry index at or past the count marks the end. The line is blanked with 79 spaces and
    // the cursor is returned, so later output starts on a clean line.
    if (p.entry >= p.entries) {
      std::fprintf(stderr, "\r%-79s\r", "");
      std::fflush(stderr);
      return;
    }
    const std::time_t now = std::time(nullptr);
    // Skips only repeated reports of the same entry within the same second. A new entry always
    // prints, while the many pieces of one large file print at most once a second.
    if (p.entry == *last_entry && now == *last) return;
    *last = now;
    *last_entry = p.entry;
    // A total of zero shows 100% instead of dividing by zero. For example, 512 bytes done of 2048
    // gives 25.
    const int percent = p.bytes_total ? int(p.bytes_done * 100 / p.bytes_total) : 100;
    const std::string done = packcli::HumanSize(p.bytes_done) + " of " + packcli::HumanSize(p.bytes_total);
    // "%-30.30s" pads and cuts the name to exactly 30 columns, so each rewrite covers the previous
    // line entirely.
    std::fprintf(stderr, "\rpacking %zu/%zu %3d%%  %-22s  %-30.30s", p.entry + 1, p.entries, percent,
                 done.c_str(), p.name.c_str());
    std::fflush(stderr);
  }
};

// "0" or "0,3010": decimal exit codes that fit 32 bits, separated by commas.
bool ExitCodeList(const std::string& text) {
  // "0,3010" yields the items "0" and "3010". An empty string, an empty item ("0,,3") or a
  // trailing comma is refused, as is any non-digit.
  if (text.empty()) return false;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // At most 10 digits keeps strtoull within range. The value test that follows then refuses
    // 10-digit numbers above 4294967295, such as 4294967296.
    if (item.empty() || item.size() > 10) return false;
    for (char c : item)
      if (c < '0' || c > '9') return false;
    if (std::strtoull(item.c_str(), nullptr, 10) > 0xFFFFFFFFull) return false;
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

// Runs build in this order: parse the options from argv[2] on, choose the stub, read
// SOURCE_DATE_EPOCH, load the stub, icon, language, append and download inputs, check agent rules,
// expand folders into entries, write the package or disk set, then verify the sources did not
// change. Option errors return through Usage and processing errors through Fail; no output file
// exists before BuildPackageFile or BuildDiskSetFiles runs.
int Build(int argc, char** argv) {
  PackageSpec spec;
  std::string output, stub_path, lang_path, append_path, run_name, run_args;
  bool no_stub = false, store_all = false, quiet = false, verbose = false, have_run_args = false;
  bool have_date = false;
  uint32_t fixed_date = 0;
  // -1 stands for "no --level given" and is passed to every EntrySpec unchanged.
  int level = -1;
  // Stays 0 unless --split is given; the option itself refuses a size of 0.
  uint64_t split = 0;
  DiskSetOptions disk;
  std::vector<Input> inputs;
  std::vector<std::string> store_names;
  DownloadItems dl;
  bool have_dl = false;
  std::string download_size_of, download_setup;
  std::optional<std::string> publisher_key_arg;
  ImageIdentity identity;
  std::string icon_path;

  // Returns the next argument and advances i past it. At the end of argv it returns nullptr and
  // leaves i unchanged, and each caller turns that into a usage error.
  auto need = [&](int& i, const char* opt) -> const char* {
    if (i + 1 >= argc) return nullptr;
    (void)opt;
    return argv[++i];
  };
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = nullptr;
    uint64_t num = 0;
    // v is set even when parsing fails, so the error can quote the bad text. num <= max enforces
    // the option's own range: "--level 10" parses but fails, giving `--level: expected a number,
    // got "10"`.
    auto number = [&](bool sizes, uint64_t max) -> bool {
      v = need(i, a.c_str());
      return v && ParseNumber(v, &num, sizes) && num <= max;
    };
// Both macros return from Build itself, not just from the loop. They are undefined at the end of
// each pass so they cannot leak past the parser.
#define NEED_TEXT()                                  \
  do {                                               \
    v = need(i, a.c_str());                          \
    if (!v) return Usage(a + " needs a value");      \
  } while (0)
#define NEED_NUMBER(sizes, max)                                            \
  do {                                                                     \
    if (!number(sizes, max)) return Usage(a + ": expected a number" +      \
                                          (v ? std::string(", got \"") + v + "\"" : "")); \
  } while (0)
    if (a == "-o" || a == "--output") { NEED_TEXT(); output = v; }
    else if (a == "--stub") { NEED_TEXT(); stub_path = v; }
    else if (a == "--no-stub") no_stub = true;
    else if (a == "--add") { NEED_TEXT(); inputs.push_back({v, ""}); }
    else if (a == "--add-as") {
      // --add-as takes two values. Adding 2 here and the loop's ++i together move past both FILE
      // and NAME.
      if (i + 2 >= argc) return Usage("--add-as needs FILE and NAME");
      // The NAME is taken as given, so it may already carry a run mark. The run-mark checks
      // further down rely on that.
      inputs.push_back({argv[i + 1], argv[i + 2]});
      i += 2;
    }
    else if (a == "--run") { NEED_TEXT(); run_name = v; }
    else if (a == "--run-args") { NEED_TEXT(); run_args = v; have_run_args = true; }
    else if (a == "--level") { NEED_NUMBER(false, 9); level = int(num); }
    else if (a == "--store") store_all = true;
    else if (a == "--store-file") { NEED_TEXT(); store_names.push_back(v); }
    else if (a == "--split") { NEED_NUMBER(true, UINT64_MAX); if (!num) return Usage("--split needs a size above 0"); split = num; }
    else if (a == "--date") { NEED_TEXT(); if (!ParseDate(v, &fixed_date)) return Usage(std::string("--date: expected \"YYYY-MM-DD HH:MM:SS\" from 1980 to 2107, got \"") + v + "\""); have_date = true; }
    else if (a == "--disks") { NEED_NUMBER(false, 999); if (num < 1) return Usage("--disks needs 1..999"); disk.disks = int(num); }
    else if (a == "--disk-size") { NEED_NUMBER(true, UINT64_MAX); if (!num) return Usage("--disk-size needs a size above 0"); disk.disk_size = num; }
    else if (a == "--cd") disk.cd = true;
    else if (a == "--end-pointer") spec.set_end_pointer = true;
    else if (a == "--append-data") { NEED_TEXT(); append_path = v; }
    else if (a == "--icon") { NEED_TEXT(); icon_path = v; }
    else if (a == "--version-info") {
      NEED_TEXT();
      std::string problem;
      // Version entries accumulate in identity, which is applied to the stub only after all
      // options are read.
      if (!AddVersionInfo(v, &identity, &problem)) return Usage(problem);
    }
    else if (a == "--execution-level") {
      NEED_TEXT();
      std::string problem;
      if (!SetExecutionLevel(v, &identity, &problem)) return Usage(problem);
    }
    else if (a == "--lang") { NEED_TEXT(); lang_path = v; }
    else if (a == "--update-url") { NEED_TEXT(); spec.web.update_url = v; }
    else if (a == "--info-file") { NEED_TEXT(); spec.web.info_file_name = v; }
    else if (a == "--agent-file") { NEED_TEXT(); spec.web.agent_file_name = v; }
    else if (a == "--update-token") { NEED_TEXT(); spec.web.update_token = std::string(v); }
    else if (a == "--hidden-setup") spec.web.hidden_setup = true;
    else if (a == "--publisher-key") { NEED_TEXT(); publisher_key_arg = v; }
    else if (a == "--download-location") { NEED_TEXT(); dl.location = v; have_dl = true; }
    else if (a == "--download-file") { NEED_TEXT(); dl.file_name = v; have_dl = true; }
    else if (a == "--always-download") { dl.always_download = true; have_dl = true; }
    else if (a == "--download-token") { NEED_TEXT(); dl.download_token = std::string(v); have_dl = true; }
    else if (a == "--download-size") { NEED_NUMBER(false, UINT64_MAX); dl.download_size = std::to_string(num); have_dl = true; }
    else if (a == "--download-size-of") { NEED_TEXT(); download_size_of = v; have_dl = true; }
    else if (a == "--download-setup") { NEED_TEXT(); download_setup = v; have_dl = true; }
    else if (a == "--count-exit-codes") {
      NEED_TEXT();
      if (!ExitCodeList(v)) return Usage(std::string("--count-exit-codes: expected exit codes 0..4294967295 separated by commas, got \"") + v + "\"");
      spec.web.success_exit_codes = std::string(v);
    }
    else if (a == "--confirm-temp-extraction") spec.option_bits |= kOptConfirmTempExtraction;
    else if (a == "--activity-bar") spec.option_bits |= kOptShowActivityBar;
    else if (a == "--quick-start") spec.option_bits |= kOptQuickStart;
    else if (a == "--trace") spec.option_bits |= kOptTraceOption;
    else if (a == "--multi-disk") spec.option_bits |= kOptIsMultiDisk;
    else if (a == "--span-cd") spec.option_bits |= kOptIsSpanCd;
    else if (a == "--option-bits") { NEED_NUMBER(false, 255); spec.option_bits |= uint8_t(num); }
    else if (a == "--web-setup") spec.is_web_setup = true;
    else if (a == "--confirm-download") spec.confirm_download = true;
    else if (a == "--creates-agent") spec.creates_agent = true;
    else if (a == "--agent") spec.is_auto_update_agent = true;
    else if (a == "--format-version") { NEED_NUMBER(false, 255); spec.format_version = int(num); }
    else if (a == "--checksum") { NEED_NUMBER(false, 0xFFFFFFFFu); spec.checksum = uint32_t(num); }
    else if (a == "--file-count") { NEED_NUMBER(false, 0xFFFFFFFFu); spec.file_count = uint32_t(num); }
    else if (a == "--trailer-length") { NEED_NUMBER(false, 0x7FFFFFFFu); if (num < 4) return Usage("--trailer-length must be at least 4"); spec.trailer_length = uint32_t(num); }
    else if (a == "--magic") { NEED_NUMBER(false, 0xFFFFFFFFu); spec.magic = uint32_t(num); }
    else if (a == "--reserved20") { NEED_NUMBER(false, UINT64_MAX); spec.reserved20 = num; }
    else if (a == "--reserved64") { NEED_NUMBER(false, 255); spec.reserved64 = uint8_t(num); }
    else if (a == "--space-table") {
      // A comma is appended so the loop also sees the last item. Each item may carry a K/M/G
      // suffix and must fit 32 bits. An empty item such as "1,,2" fails in ParseNumber.
      NEED_TEXT();
      std::vector<uint32_t> t;
      std::string list = std::string(v) + ",";
      size_t start = 0, comma;
      while ((comma = list.find(',', start)) != std::string::npos) {
        uint64_t n = 0;
        if (!ParseNumber(list.substr(start, comma - start), &n, true) || n > 0xFFFFFFFFu)
          return Usage(std::string("--space-table: bad value in \"") + v + "\"");
        t.push_back(uint32_t(n));
        start = comma + 1;
      }
      // Exactly nine values are required. "1,2,3,4,5,6,7,8,9" passes; eight or ten values are
      // refused.
      if (t.size() != 9) return Usage("--space-table needs 9 comma-separated values");
      spec.space_table = t;
    }
    else if (a == "--quiet" || a == "-q") quiet = true;
    else if (a == "--verbose" || a == "-v") verbose = true;
    else if (a == "--help" || a == "-h") { std::fputs(kUsage, stdout); return 0; }
    else if (!a.empty() && a[0] == '-' && a != "-") return Usage("unknown option " + a);
    else inputs.push_back({a, ""});
#undef NEED_TEXT
#undef NEED_NUMBER
  }
  // Checked before any file is read, so a missing -o costs nothing.
  if (output.empty()) return Usage("build needs -o SETUP.EXE");
  std::string stub_how;
  if (!no_stub) {
    // ChooseStub receives the --stub path, the running executable's path, the build-tree self path
    // and stub, and a readability test. An empty path in the result means no stub could be chosen.
    const packstub::StubChoice stub = packstub::ChooseStub(
        stub_path, packstub::SelfPath(), BuildTreeSelf(), kBuildTreeStub,
        [](const std::string& p) { return !p.empty() && access(p.c_str(), R_OK) == 0; });
    if (stub.path.empty())
      return Usage("build needs --stub STUB.EXE: no stub.exe is installed with this pack (or --no-stub "
                   "for a package without an image)");
    stub_path = stub.path;
    stub_how = stub.how;
  }
  if (verbose) std::printf("stub: %s (%s)\n", no_stub ? "none" : stub_path.c_str(), no_stub ? "--no-stub" : stub_how.c_str());
  // Reproducible builds: no file is dated later than SOURCE_DATE_EPOCH, and
  // dates are taken in UTC. (Nothing else in a package comes from the clock.)
  bool reproducible = false;
  time_t source_date = 0;
  // SOURCE_DATE_EPOCH must be 1 to 10 decimal digits and no larger than INT32_MAX. "0x10", an
  // empty value and 3000000000 all fail the build rather than being ignored.
  if (const char* sde = std::getenv("SOURCE_DATE_EPOCH")) {
    uint64_t n = 0;
    const std::string digits = sde;
    bool decimal = !digits.empty() && digits.size() <= 10;
    for (char c : digits) decimal = decimal && c >= '0' && c <= '9';
    if (decimal) n = std::strtoull(digits.c_str(), nullptr, 10);
    if (!decimal || n > uint64_t(INT32_MAX))
      return Fail(std::string("SOURCE_DATE_EPOCH: expected seconds since 1970 as a decimal number, got \"") +
                  sde + "\"");
    reproducible = true;
    source_date = time_t(n);
  }
  // Checked only after parsing, so the two options are refused in either order.
  if (disk.disks > 1 && disk.disk_size) return Usage("--disks and --disk-size exclude each other");

  std::string err;
  if (!stub_path.empty()) {
    // The stub's bytes go into spec.stub. This is the copy that identity changes apply to, while
    // the file on disk stays as it is.
    if (!ReadWholeFile(stub_path, &spec.stub, &err)) return Fail(err);
    MemorySource s(spec.stub);
    if (!IsPeFile(s))
      return Fail(stub_path + ": not a stub image (needs \"MZ\" at 0 and \"PE\" at offset 256; run pefix on it)");
  }
  // SetIcon records the icon in identity, which makes identity non-empty and so requires a stub
  // below.
  if (!icon_path.empty()) {
    std::string ico;
    if (!ReadWholeFile(icon_path, &ico, &err)) return Fail(err);
    if (!SetIcon(ico, &identity, &err)) return Fail(icon_path + ": " + err);
  }
  // With --no-stub, spec.stub is empty, so identity options have nothing to modify and are
  // refused.
  if (!identity.empty()) {
    if (spec.stub.empty())
      return Usage("--icon, --version-info and --execution-level change the stub image: they need --stub");
    if (!ApplyIdentity(identity, &spec.stub, &err)) return Fail(stub_path + ": " + err);
    // Set after ApplyIdentity has changed the image bytes, so that the writer stores a fresh PE
    // checksum.
    spec.write_pe_checksum = true;
  }
  if (!lang_path.empty()) {
    std::string text;
    if (!ReadWholeFile(lang_path, &text, &err)) return Fail(err);
    // Failure is signalled through err, not through the returned block. A non-empty err after the
    // call fails the build.
    spec.language_block = LanguageBlockFromText(text, &err);
    if (!err.empty()) return Fail(lang_path + ": " + err);
  }
  if (!append_path.empty() && !ReadWholeFile(append_path, &spec.append_data, &err)) return Fail(err);
  // Runs after parsing, so the size of FILE overrides any --download-size given, whatever their
  // order.
  if (!download_size_of.empty()) {
    struct stat st;
    if (stat(download_size_of.c_str(), &st) != 0)
      return Fail(download_size_of + ": cannot read its size: " + std::strerror(errno));
    dl.download_size = std::to_string(uint64_t(st.st_size));
  }
  // Runs after --download-size-of, so its own size wins over both other size options. It also
  // stores the SHA-256 hex of the file.
  if (!download_setup.empty()) {
    struct stat st;
    if (stat(download_setup.c_str(), &st) != 0)
      return Fail(download_setup + ": cannot read its size: " + std::strerror(errno));
    pubsig::Bytes32 digest{};
    if (!signcmd::FileSha256(download_setup, &digest, &err)) return Fail(err);
    dl.download_size = std::to_string(uint64_t(st.st_size));
    dl.sha256 = pubsig::Sha256Hex(digest);
  }
  if (have_dl) spec.download = dl;
  // An agent (or the agent a setup writes) without these items cannot find,
  // name or accept any update: it would be shipped and never work.
  if (spec.is_auto_update_agent || spec.creates_agent) {
    const char* what = spec.is_auto_update_agent ? "an agent (--agent)" : "--creates-agent";
    std::string missing;
    const auto need_item = [&](bool present, const char* option) {
      if (!present) missing += std::string(missing.empty() ? "" : ", ") + option;
    };
    need_item(!spec.web.update_url.empty(), "--update-url");
    need_item(!spec.web.info_file_name.empty(), "--info-file");
    need_item(!spec.web.agent_file_name.empty(), "--agent-file");
    need_item(spec.web.update_token && !spec.web.update_token->empty(), "--update-token");
    if (!missing.empty())
      return Fail(std::string(what) + " needs " + missing +
                  ": without them the agent cannot find, name or accept an update");
  }
  // Only checked for --agent; a setup that merely has --creates-agent may still use --quick-start.
  if (spec.is_auto_update_agent && (spec.option_bits & kOptQuickStart))
    return Usage("--quick-start is for setups: an agent keeps its once-a-second tick");
  // A build that had inputs given is refused here before any file is opened or written.
  if (spec.is_auto_update_agent && !inputs.empty())
    return Fail("an agent (--agent) carries no files: it never extracts them; build the setup "
                "that installs the product separately");
  // The key is parsed from NAME.pub or the key text. KeyProblem returning non-empty text refuses
  // the key, and only the normalized text form from PublicKeyText is stored.
  if (publisher_key_arg) {
    pubsig::PublicKey key;
    if (!PublisherKeyFromArgument(*publisher_key_arg, &key, &err)) return Fail("--publisher-key: " + err);
    const std::string problem = signcmd::KeyProblem(key);
    if (!problem.empty()) return Fail("--publisher-key: " + problem);
    spec.web.publisher_key = pubsig::PublicKeyText(key);
  }

  // Expand folders into their files, in name order.
  std::vector<Input> files;
  // Expands only one level. Folder names are sorted bytewise by std::sort, so "B.txt" comes before
  // "a.txt" and the order does not depend on the directory's own order.
  for (const auto& in : inputs) {
    if (!IsFolder(in.path)) {
      files.push_back(in);
      continue;
    }
    if (!in.name.empty()) return Fail(in.path + ": --add-as needs a file, not a folder");
    DIR* dir = opendir(in.path.c_str());
    if (!dir) return Fail(in.path + ": cannot read the folder: " + std::strerror(errno));
    std::vector<std::string> names;
    while (struct dirent* de = readdir(dir)) {
      const std::string n = de->d_name;
      // Only "." and ".." are dropped; names starting with a dot are packed like any others.
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const auto& n : names) {
      // The path is joined with '/', which the Windows runtime also accepts.
      const std::string p = in.path + "/" + n;
      if (IsFolder(p)) {
        return Fail(p + ": subfolders cannot be packed (the setup extracts every file into one "
                        "folder); add its files separately");
      }
      files.push_back({p, ""});
    }
  }
  if (files.empty() && !quiet)
    std::fprintf(stderr, "pack: note: %s has no files (fine for a web setup or an agent)\n", output.c_str());

  // true from the start when no --run was given, so the check after the loop passes.
  bool run_found = run_name.empty();
  // Counts files per name without its run mark, to notice names stored more than once.
  std::map<std::string, int> seen;
  // Size and modification time at the time of reading, compared again after writing to spot a
  // source that changed meanwhile.
  struct SourceState {
    std::string path;
    off_t size;
    time_t mtime;
  };
  std::vector<SourceState> sources;
  for (const auto& in : files) {
    EntrySpec e;
    // Read while the package is written, in pieces: a large file is never
    // held in memory whole.
    struct stat src;
    // stat follows links. S_ISREG then refuses devices, pipes and the like, whose size would not
    // describe their content.
    if (stat(in.path.c_str(), &src) != 0) return Fail(in.path + ": cannot open: " + std::strerror(errno));
    if (!S_ISREG(src.st_mode)) return Fail(in.path + ": not a regular file");
    e.source_path = in.path;
    e.source_size = uint64_t(src.st_size);
    sources.push_back({in.path, src.st_size, src.st_mtime});
    e.store_if_larger = true;
    e.name = in.name.empty() ? BaseName(in.path) : in.name;
    // '|' is refused in a stored name, and so is an empty name, such as one from a path ending in
    // '/'.
    if (e.name.find('|') != std::string::npos) return Fail(in.path + ": stored name \"" + e.name + "\" contains '|'");
    if (e.name.empty()) return Fail(in.path + ": empty stored name");
    struct stat st;
    // The date comes from --date if given. Otherwise it is the file's mtime, clamped to
    // SOURCE_DATE_EPOCH and taken in UTC when that variable is set: with SOURCE_DATE_EPOCH=1000,
    // an mtime of 1500 becomes 1000, while 900 stays 900. It is 0 if the second stat fails.
    if (have_date) {
      e.dos_datetime = fixed_date;
    } else if (stat(in.path.c_str(), &st) != 0) {
      e.dos_datetime = 0;
    } else {
      const time_t t = reproducible && st.st_mtime > source_date ? source_date : st.st_mtime;
      e.dos_datetime = DosTimeOf(t, reproducible);
    }
    e.level = level;
    e.compress = !store_all;
    const std::string plain_name = e.name.substr(0, e.name.find('*'));
    // --store-file matches either the plain name or the full stored name including its run mark.
    for (const auto& s : store_names)
      if (s == plain_name || s == e.name) e.compress = false;
    // Compares the plain name, so a file renamed with --add-as is found by its stored name.
    // --run-args text follows the '*' directly.
    if (!run_name.empty() && (plain_name == run_name)) {
      if (e.name.find('*') != std::string::npos) return Fail(in.path + ": \"" + e.name + "\" already carries a run mark");
      e.name += "*";
      if (have_run_args) e.name += run_args;
      run_found = true;
    }
    // The post-increment equals 1 only on the second occurrence, so the note prints once per name,
    // however many copies follow.
    if (seen[plain_name]++ == 1 && !quiet)
      std::fprintf(stderr, "pack: note: \"%s\" is stored more than once; the setup appends the copies\n",
                   plain_name.c_str());
    // SplitIntoPieces turns one file into one or more entries, which keep the order of the inputs.
    for (auto& piece : SplitIntoPieces(e, split)) spec.entries.push_back(std::move(piece));
  }
  // Checked after all files are seen, because the run file may come anywhere among the inputs.
  if (!run_found) return Fail("--run " + run_name + ": no file of that name was added");
  // When --run is absent, run_found is already true, so this test is reached and refuses the stray
  // --run-args.
  if (have_run_args && run_name.empty()) return Usage("--run-args needs --run NAME");
  int runs = 0;
  // Counts marks on every entry, including ones written by hand in --add-as names. Two marks from
  // any source are refused.
  for (const auto& e : spec.entries) runs += e.name.find('*') != std::string::npos;
  if (runs > 1) return Fail("more than one file carries the run mark \"*\"; the setup starts only one");
  if (runs == 0 && !spec.is_web_setup && !spec.is_auto_update_agent && !files.empty() && !quiet)
    std::fprintf(stderr, "pack: note: no file is marked to run (--run NAME)\n");

  Progress progress;
  progress.on = !quiet && isatty(fileno(stderr));
  // Stores a copy of progress; the shared pointers keep the throttle working across copies. stats
  // is a local that outlives the build calls below.
  spec.progress = progress;
  BuildStats stats;
  spec.stats = &stats;

  std::vector<std::string> written;
  // Any disk option builds a set, and every file produced is listed in written. Otherwise the
  // single output file is the only entry in written.
  if (disk.disks > 1 || disk.disk_size || disk.cd) {
    if (!BuildDiskSetFiles(spec, disk, output, &written, &err)) return Fail(output + ": " + err);
  } else {
    if (!BuildPackageFile(spec, output, &err)) return Fail(output + ": " + err);
    written.push_back(output);
  }
  // A file that changed while it was read would be stored half old, half
  // new: such a setup is removed.
  for (const auto& src : sources) {
    struct stat now;
    if (stat(src.path.c_str(), &now) != 0 || now.st_size != src.size || now.st_mtime != src.mtime) {
      for (const auto& w : written) std::remove(w.c_str());
      return Fail(src.path + ": changed while it was packed; nothing was written, build again");
    }
  }
  if (!quiet) {
    for (const auto& w : written) {
      struct stat st;
      // A file that cannot be stat-ed is reported as -1 bytes instead of stopping the summary.
      const long long size = stat(w.c_str(), &st) == 0 ? (long long)st.st_size : -1;
      std::printf("%s: %lld bytes\n", w.c_str(), size);
    }
    std::printf("%zu entries, %zu file(s) written\n", spec.entries.size(), written.size());
    if (stats.entries) {
      // Packed size as a share of the content: 1000000 bytes packed into 400000 shows 40%. No
      // content shows 100% instead of dividing by zero.
      const double ratio = stats.content_bytes ? 100.0 * double(stats.packed_bytes) / double(stats.content_bytes) : 100.0;
      std::printf("packed %s into %s (%.0f%%)", packcli::HumanSize(stats.content_bytes).c_str(),
                  packcli::HumanSize(stats.packed_bytes).c_str(), ratio);
      // The text switches between singular and plural on the stored count: 1 gives "entry ... it
      // is ... it", any other count "entries ... they are ... them".
      if (stats.stored_entries)
        std::printf("; %zu entr%s stored as %s (zlib would not make %s smaller)", stats.stored_entries,
                    stats.stored_entries == 1 ? "y" : "ies", stats.stored_entries == 1 ? "it is" : "they are",
                    stats.stored_entries == 1 ? "it" : "them");
      std::printf("\n");
    }
  }
  return 0;
}

// ---- extract -------------------------------------------------------------

int Extract(int argc, char** argv) {
  // Unlike build, any word starting with '-' is an unknown option here, including a lone "-".
  std::vector<std::string> args;
  bool ignore_checksum = false, quiet = false;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--ignore-checksum") ignore_checksum = true;
    else if (a == "-q" || a == "--quiet") quiet = true;
    else if (a == "--help" || a == "-h") { std::fputs(kUsage, stdout); return 0; }
    else if (!a.empty() && a[0] == '-') return Usage("unknown option " + a);
    else args.push_back(a);
  }
  if (args.size() != 2) return Usage("extract needs FILE and DIR");
  const std::string first = args[0], dir = args[1];
  // Extraction must start from the first disk, because later disks are found from its name.
  if (LooksLikeLaterDisk(first))
    return Fail(first + ": a later disk of a set; extract from the first disk (the setup executable or its .001)");
  // errno comes from the last failing mkdir, or from stat when the path exists as a file.
  if (!MakeFolders(dir)) return Fail(dir + ": cannot create the folder: " + std::strerror(errno));
  std::string base = first;
  // A trailing ".001" is cut so later disk names are formed from the set's base name:
  // "setup.exe.001" gives the base "setup.exe".
  if (base.size() >= 4 && base.compare(base.size() - 4, 4, ".001") == 0) base.erase(base.size() - 4);
  bool failed = false;
  std::map<std::string, bool> written;
  int files = 0;
  // Reads one disk after another. Disk 1 is the file given, and the loop stops after a disk whose
  // trailer lacks the multi-disk bit, or after 999 disks.
  for (int disk = 1; disk <= 999; ++disk) {
    const std::string path = disk == 1 ? first : DiskFileName(base, disk - 1, false);
    FileSource src(path);
    // A missing later disk ends the command at once. Files from earlier disks stay in DIR.
    if (!src.IsOpen()) return Fail(path + ": cannot open disk " + std::to_string(disk) + ": " + std::strerror(errno));
    PackageContents pc;
    // The second argument tells the reader whether this is a later disk. A read failure is worded
    // for the author by ExplainReadError.
    if (!ReadPackageContents(src, disk > 1, true, &pc))
      return Fail(path + ": " + packlist::ExplainReadError(pc.error));
    // ChecksumAccepted decides whether the computed and stored values match. With
    // --ignore-checksum a mismatch only warns and the disk is extracted.
    if (!ChecksumAccepted(pc.computed_checksum, pc.trailer.PackageChecksum())) {
      const std::string msg = path + ": checksum mismatch (stored " + std::to_string(pc.trailer.PackageChecksum()) +
                              ", computed " + std::to_string(pc.computed_checksum) + ")";
      if (!ignore_checksum) return Fail(msg + "; --ignore-checksum extracts anyway");
      std::fprintf(stderr, "pack: warning: %s\n", msg.c_str());
    }
    int n = 0;
    for (auto& e : pc.entries) {
      ++n;
      const std::string where = path + ": entry " + std::to_string(n);
      // A damaged entry is reported with its 1-based position and skipped. The exit code becomes
      // 1, but the remaining entries are still written.
      if (!e.error.empty()) {
        std::fprintf(stderr, "pack: %s: %s\n", where.c_str(), e.error.c_str());
        failed = true;
        continue;
      }
      if (e.header.empty()) continue;
      // A non-empty reason refuses the name. It is shown through Printable so that control bytes
      // in it cannot move the terminal's cursor.
      const std::string reason = UnsafeNameReason(e.name);
      if (!reason.empty()) {
        std::fprintf(stderr, "pack: %s: refusing \"%s\": %s\n", where.c_str(), packlist::Printable(e.name).c_str(),
                     reason.c_str());
        failed = true;
        continue;
      }
      const std::string target = dir + "/" + e.name;
      // The first entry with a name truncates any existing file ("wb"); later entries with the
      // same name, on any disk, are appended ("ab"). This matches build's note that repeated names
      // are appended.
      const bool append = written[e.name];
      std::FILE* f = std::fopen(target.c_str(), append ? "ab" : "wb");
      // Succeeds only when every byte is written and fclose succeeds, since buffered data is
      // flushed at close.
      bool ok = f && std::fwrite(e.content.data(), 1, e.content.size(), f) == e.content.size();
      if (f && std::fclose(f) != 0) ok = false;
      if (!ok) {
        // errno may come from fopen, fwrite or fclose, whichever failed last.
        std::fprintf(stderr, "pack: %s: cannot write %s: %s\n", where.c_str(), target.c_str(), std::strerror(errno));
        failed = true;
        continue;
      }
      written[e.name] = true;
      ++files;
      // A date of 0 leaves the time the file got when it was written. A failing utime is not
      // reported.
      if (e.dos_datetime) {
        struct utimbuf times;
        times.actime = times.modtime = TimeOfDos(e.dos_datetime);
        utime(target.c_str(), &times);
      }
      if (!quiet) std::printf("%s%s\n", e.name.c_str(), e.is_run ? "  [run]" : "");
    }
    // An error from the reader after the entries still lets this disk's good entries stand. It
    // sets the exit code to 1.
    if (!pc.error.empty()) {
      std::fprintf(stderr, "pack: %s: %s\n", path.c_str(), pc.error.c_str());
      failed = true;
    }
    // The trailer of each disk decides whether another disk follows.
    if (!pc.trailer.Option(kOptIsMultiDisk)) break;
  }
  if (!quiet) std::printf("%d entries written to %s\n", files, dir.c_str());
  // 1 when any entry or disk reported a problem, even though the other files were written.
  return failed ? 1 : 0;
}

// ---- inform --------------------------------------------------------------

int Inform(int argc, char** argv) {
  InformSpec spec;
  std::string output, body_file;
  bool have_token = false, quiet = false;
  int bodies = 0;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    // Every option that takes a value is checked for one before value() is called, so value()
    // never reads past argv.
    const bool has_value = i + 1 < argc;
    // Returns the next argument and advances i past it.
    auto value = [&]() { return std::string(argv[++i]); };
    if (a == "--help" || a == "-h") { std::fputs(kUsage, stdout); return 0; }
    else if (a == "--scrambled") spec.scrambled = true;
    else if (a == "--quiet" || a == "-q") quiet = true;
    else if (!has_value && (a == "-o" || a == "--output" || a == "--update-token" || a == "--body-file" ||
                            a == "--body" || a == "--label" || a == "--version" || a == "--date" ||
                            a == "--key"))
      return Usage(a + " needs a value");
    else if (a == "-o" || a == "--output") output = value();
    else if (a == "--update-token") { spec.update_token = value(); have_token = true; }
    else if (a == "--body-file") { body_file = value(); ++bodies; }
    else if (a == "--body") { spec.body = value(); ++bodies; }
    else if (a == "--label") spec.label = value();
    else if (a == "--version") spec.version = value();
    else if (a == "--date") spec.date = value();
    else if (a == "--key") {
      // Exactly one character is required. "--key" followed by an empty text or "ab" is refused.
      const std::string k = value();
      if (k.size() != 1) return Usage("--key takes one character, got \"" + k + "\"");
      spec.scramble_key = k[0];
    }
    else return Usage("inform: unknown option " + a);
  }
  if (output.empty()) return Usage("inform needs -o FILE");
  // Without the token the agent deletes the file as "Bad Secret Token!".
  if (!have_token) return Usage("inform needs --update-token (the agent's token)");
  // Each --body or --body-file counts, so both together, neither, or one given twice are all
  // refused.
  if (bodies != 1) return Usage("inform needs one of --body-file FILE or --body TEXT");
  std::string err;
  // The file's bytes replace spec.body exactly, with no change to line ends.
  if (!body_file.empty() && !ReadWholeFile(body_file, &spec.body, &err)) return Fail(err);
  if (!WriteInformFile(spec, output, &err))
    return Fail(err.compare(0, output.size(), output) == 0 ? err : output + ": " + err);
  struct stat st;
  // A stat failure here only drops the summary; the file has been written.
  if (!quiet && stat(output.c_str(), &st) == 0) std::printf("%s: %lld bytes\n", output.c_str(), (long long)st.st_size);
  return 0;
}

}  // namespace

// Dispatches on argv[1]. Each command then parses its own options from argv[2] on, and its return
// value becomes the exit code.
int main(int argc, char** argv) {
  if (argc < 2) return Usage("no command");
  const std::string cmd = argv[1];
  // "help" is accepted here as a word, besides -h and --help.
  if (cmd == "--help" || cmd == "-h" || cmd == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // One version string from setupstub_version.h is printed for pack.
  if (cmd == "--version" || cmd == "version") {
    std::printf("pack %s\n", SETUPSTUB_VERSION);
    return 0;
  }
  if (cmd == "build") return Build(argc, argv);
  if (cmd == "list") return packlist::List(argc, argv, kUsage);
  if (cmd == "extract") return Extract(argc, argv);
  if (cmd == "inform") return Inform(argc, argv);
  // --help or -h anywhere in these commands prints the usage before the command runs. For example,
  // "pack sign --key k --help" signs nothing.
  if (cmd == "keygen" || cmd == "sign" || cmd == "verify") {
    for (int i = 2; i < argc; ++i) {
      if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
      }
    }
    if (cmd == "keygen") return signcmd::Keygen(argc, argv);
    if (cmd == "sign") return signcmd::Sign(argc, argv);
    return signcmd::Verify(argc, argv);
  }
  // Same help scan as for the signing commands, so neither release nor check acts when --help is
  // present.
  if (cmd == "release" || cmd == "check") {
    for (int i = 2; i < argc; ++i) {
      if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
      }
    }
    return cmd == "release" ? relcmd::Release(argc, argv) : relcmd::Check(argc, argv);
  }
  if (cmd == "scramble" || cmd == "unscramble") {
    // Exactly one text is required; to pass text with spaces, the shell must quote it.
    if (argc != 3) return Usage(cmd + " takes one text");
    if (cmd == "scramble") {
      std::printf("%s\n", Scramble(argv[2]).c_str());
      return 0;
    }
    const std::string a = Descramble(argv[2]), b = Descramble(argv[2]);
    if (a != b) return Fail(std::string("\"") + argv[2] + "\" does not verify as a scrambled field");
    std::printf("%s\n", a.c_str());
    return 0;
  }
  // Any other first word, including an option other than help or version, is refused as a usage
  // error.
  return Usage("unknown command " + cmd);
}
