/*
 * Holds the setup run's decisions and texts as pure string and number functions, so they can be
 * tested without Windows. It builds the temporary folder name and the hold-object name derived
 * from it, and the token that ties the engine's /TH_ID, the completion atom and the dialog class.
 * It judges an extraction result into a verdict, then an exit code, and builds the engine's
 * command line from the run entry. The CD-set copy command, the space and download questions, and
 * the agent copy image are built here too, each from inputs that the caller gathers.
 */
#include "package/stub_setup.h"

#include <cstdio>

#include "sys/switches.h"
#include "sys/text_format.h"

namespace setup {
namespace {

// Only blanks count as space here, not tabs; a string of blanks alone becomes empty.
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

}  // namespace

std::string FormatMegabytes(double bytes) {
  if (bytes < 0) bytes = 0;
  const double mb = bytes / 1048576.0;
  // Example: 15 MB gives 1 decimal ("15.0"), exactly 10 MB gives 2 ("10.00"), and half a megabyte
  // gives 3 ("0.500").
  const int decimals = mb > 10 ? 1 : (mb >= 1 ? 2 : 3);
  return FixedPoint(mb, decimals);
}

std::string SetupTempFolderName(const std::string& temp_path, uint32_t own_dos_datetime,
                                int choice) {
  std::string base = temp_path;
  while (!base.empty() && base.back() == '\\') base.pop_back();
  // The low 16 bits are the time-of-day word: 0x5A217B3F gives 0x7B3F, so SETUP_31551. Trailing
  // backslashes were stripped above, so exactly one separator joins the parts.
  std::string name = base + "\\SETUP_" + std::to_string(own_dos_datetime & 0xFFFFu);
  if (choice > 0) name += "_" + std::to_string(choice);
  return name;
}

namespace {

// One spelling of a path for comparisons: '\\' separators, ASCII lower
// case, no trailing separator.
std::string FoldedPath(const std::string& path) {
  std::string out = path;
  for (char& c : out) {
    if (c == '/') c = '\\';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  while (!out.empty() && out.back() == '\\') out.pop_back();
  return out;
}

}  // namespace

std::string SetupTempHoldName(const std::string& folder) {
  // FNV-1a over the folded path: object names are limited and take no '\\'.
  uint64_t h = 1469598103934665603ull;
  // 64-bit FNV-1a over the folded path, so every spelling of one folder hashes alike.
  for (char c : FoldedPath(folder)) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  static const char kHex[] = "0123456789abcdef";
  std::string name = "SetupTempFolderInUse_";
  // Writes all 16 nibbles from the most significant one, leading zeros included, so the name is
  // always 21 + 16 characters, whatever the path length.
  for (int shift = 60; shift >= 0; shift -= 4) name += kHex[(h >> shift) & 0xF];
  return name;
}

bool IsBelowFolder(const std::string& path, const std::string& folder) {
  const std::string base = FoldedPath(folder);
  // An empty folder never contains anything.
  if (base.empty()) return false;
  const std::string p = FoldedPath(path);
  // The folder must be followed by a separator and at least one more character. "SETUP_5_1" fails
  // at '_', and the folder itself, even with a trailing separator, is folded back to equal length
  // and fails.
  return p.size() > base.size() + 1 && p.compare(0, base.size(), base) == 0 && p[base.size()] == '\\';
}

std::string ThreadToken(uint32_t thread_id) { return "_" + std::to_string(thread_id); }
std::string CompletionAtomName(const std::string& token) {
  return "VwyaWgxhwpUqrtGzykxZvOefpdc" + token;
}
std::string DialogClassName(const std::string& token) { return ".SDialog_Class_Name." + token; }

bool IsSuccessExitCode(uint32_t exit_code, const std::string& success_codes) {
  size_t at = 0;
  // Using <= lets the text after the last comma, or the whole string when there is no comma, be
  // read as an item. An empty list yields one empty item, which is no number.
  while (at <= success_codes.size()) {
    size_t end = success_codes.find(',', at);
    if (end == std::string::npos) end = success_codes.size();
    size_t a = at, b = end;
    while (a < b && success_codes[a] == ' ') ++a;
    while (b > a && success_codes[b - 1] == ' ') --b;
    // At most ten digits: every 32-bit code fits, nothing longer can wrap.
    bool number = b > a && b - a <= 10;
    uint64_t value = 0;
    for (size_t i = a; number && i < b; ++i) {
      const char c = success_codes[i];
      number = c >= '0' && c <= '9';
      // A non-digit still feeds value, but number is then false, so that value is never compared.
      value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (number && value == exit_code) return true;
    // Past the final item, end equals the size, so at becomes size + 1 and the loop stops.
    at = end + 1;
  }
  return false;
}

bool RunCounts(bool atom_removed, uint32_t exit_code, const std::string& success_codes) {
  return atom_removed || IsSuccessExitCode(exit_code, success_codes);
}

std::string RunNotCountedText(uint32_t exit_code, const std::string& success_codes) {
  std::string text = "Run did not count: the engine ended without removing the completion atom";
  // An empty list means the package does not count runs by exit code, so only the code is
  // reported.
  text += success_codes.empty() ? " (exit code " + std::to_string(exit_code) + ")"
                                : ", and its exit code " + std::to_string(exit_code) +
                                      " is not one of " + success_codes;
  return text;
}

std::string ReplaceAll(std::string text, const std::string& what, const std::string& with) {
  // An empty pattern would match at the same spot forever.
  if (what.empty()) return text;
  size_t at = 0;
  while ((at = text.find(what, at)) != std::string::npos) {
    text.replace(at, what.size(), with);
    // Skipping past the inserted text keeps a replacement that contains `what` from being matched
    // again.
    at += with.size();
  }
  return text;
}

namespace {

// The program and the arguments of the run entry ('*' ends the name).
void SplitRunEntry(const EngineCommandInput& in, std::string* program, std::string* args) {
  *program = in.run_entry;
  *args = in.command_line;
  // Example: entry "engine.exe* /x  " with handed-on "/q" gives program "engine.exe" and args "/q
  // /x". Without '*', the whole entry is the program.
  const size_t star = program->find('*');
  if (star != std::string::npos) {
    *args = Trim(*args + " " + Trim(program->substr(star + 1)));
    *program = Trim(program->substr(0, star));
  }
}

}  // namespace

std::string EngineProgramPath(const EngineCommandInput& in) {
  std::string program, args;
  SplitRunEntry(in, &program, &args);
  std::string folder = in.temp_folder;
  while (!folder.empty() && folder.back() == '\\') folder.pop_back();
  return folder + "\\" + program;
}

std::string BuildEngineCommand(const EngineCommandInput& in) {
  std::string program, args;
  SplitRunEntry(in, &program, &args);
  std::string cmd = QuoteProgramPath(EngineProgramPath(in));
  if (!args.empty()) cmd += " " + args;
  cmd += " /TH_ID=" + in.token;
  // This check is case-sensitive and looks at the whole command, program path included.
  if (cmd.find("/OriginExe=") == std::string::npos)
    cmd += " /OriginExe=\"" + in.own_path + "\"";
  if (in.own_is_agent) cmd += " /AutoUpdateProg";
  // The span switches are removed after everything else is appended, so none survives from the
  // handed-on text or the run entry.
  cmd = RemoveSwitch(cmd, "/SpanCdLvl=");
  cmd = RemoveSwitch(cmd, "/SpanDiskFName1=");
  return cmd;
}

ExtractVerdict JudgeExtraction(const unpack::ExtractResult& r) {
  // The order of the checks sets precedence: damage beats refused names, and refused names beat a
  // cancelled disk prompt.
  if (!r.checksum_good || r.damaged) return ExtractVerdict::kBadPackage;
  if (r.refused_names > 0) return ExtractVerdict::kRefusedName;
  if (r.cancelled) return ExtractVerdict::kCancelled;
  // Failed writes matter only without a run entry; with an engine present, the run goes on.
  if (r.run_entry.empty())
    return r.failed_saves > 0 ? ExtractVerdict::kWriteFailed : ExtractVerdict::kNothingToRun;
  return ExtractVerdict::kRunEngine;
}

uint32_t ExitCodeOf(ExtractVerdict verdict) {
  switch (verdict) {
    case ExtractVerdict::kBadPackage:
      return kExitDamagedPackage;
    case ExtractVerdict::kRefusedName:
      return kExitRefusedName;
    case ExtractVerdict::kWriteFailed:
      return kExitWriteFailed;
    case ExtractVerdict::kRunEngine:
    case ExtractVerdict::kCancelled:
    case ExtractVerdict::kNothingToRun:
      // These end with 0: quietly for a cancelled run or one with nothing to run, and for
      // kRunEngine because the engine's own code replaces it.
      break;
  }
  return 0;
}

uint32_t EngineNotStartedCode(const unpack::ExtractResult& r) {
  return r.failed_saves > 0 ? kExitWriteFailed : kExitEngineNotStarted;
}

std::string EngineNotStartedText(const std::string& program, const std::string& system_text) {
  std::string text = "<B>Unable to start the setup program!</B><P>" + program;
  if (!system_text.empty()) text += "<P><P>" + system_text;
  return text;
}

std::string SpaceQuestion(const SpaceQuestionInput& in) {
  std::string drive;
  if (!in.folder.empty()) {
    char c = in.folder[0];
    // "c:\temp" gives drive "C:"; an empty folder leaves the placeholder empty.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    drive = std::string(1, c) + ":";
  }
  std::string message;
  if (in.always_confirm) message = in.s2;
  // A shortage replaces the confirmation text, and needed == free counts as short.
  if (in.needed >= in.free) message = in.s3;
  if (message.empty()) return "";
  message += in.s4 + in.s5 + in.s6;
  message = ReplaceAll(message, "<DRIVE>", drive);
  message = ReplaceAll(message, "<SPACE_REQ>", FormatMegabytes(in.needed));
  message = ReplaceAll(message, "<SPACE_AVAIL>", FormatMegabytes(in.free));
  return message;
}

std::string SpanCdCopyName(const std::string& own_file_name) { return "Y_" + own_file_name; }

std::string SpanCdCopyCommand(const std::string& copy_path, const std::string& own_args,
                              const std::string& own_path) {
  // A level or disk-1 switch given to the first level must not reach the
  // copy ahead of ours: only the first occurrence counts, and a copy that
  // read "/SpanCdLvl=1" would start yet another copy, without end.
  const std::string args = Trim(RemoveSwitchEverywhere(
      RemoveSwitchEverywhere(own_args, "/SpanCdLvl="), "/SpanDiskFName1="));
  const std::string disk1 = own_path + ".001";
  const std::string ours = "/SpanCdLvl=2 /SpanDiskFName1=\"" + disk1 + "\"" +
                           " /OriginExe=\"" + own_path + "\"";
  const std::string program = QuoteProgramPath(copy_path);
  std::string cmd = program + " " + Trim(args + " " + ours);
  // The reader sees through forms a removal cannot know (quotes inside a
  // name, say): when the copy would not read our level and disk file, ours
  // go first, where the first occurrence is ours whatever follows.
  const int32_t level = static_cast<int32_t>(SwitchNumber(cmd, copy_path, "/SpanCdLvl=", 1));
  // The check reads the command as the copy will read it. If the reader would not see level 2 and
  // this disk file, our switches are put first, where their first occurrence wins.
  if (level != 2 || SwitchText(cmd, copy_path, "/SpanDiskFName1=", "") != disk1)
    cmd = program + " " + Trim(ours + " " + args);
  return cmd;
}

std::string AgentCopyImage(const std::string& own_image) {
  std::string image = own_image;
  if (image.size() >= 256) {
    // Bytes 252..255 are read as a little-endian 32-bit package end; for example, bytes 0xAC 0x0D
    // 0 0 give 3500.
    const uint32_t end = static_cast<uint8_t>(image[252]) | (static_cast<uint8_t>(image[253]) << 8) |
                         (static_cast<uint8_t>(image[254]) << 16) |
                         (static_cast<uint32_t>(static_cast<uint8_t>(image[255])) << 24);
    // A few bytes after the package end are a signature: drop them. Much more
    // than that is not ours to cut.
    if (end != 0 && end < image.size() && image.size() - end < 10000) image.resize(end);
  }
  // The agent mark is written into the possibly cut image; images under 6 bytes stay unmarked.
  if (image.size() >= 6) image[image.size() - 5] = 1;
  return image;
}

std::string DownloadQuestion(const std::string& s11, const std::string& download_size) {
  double size = 0;
  const std::string t = Trim(download_size);
  // Only plain digits, at most 18 of them, reach stoll, so it cannot overflow. Anything else
  // counts as size 0, and "99999999999999999999999" shows "0.000".
  if (!t.empty() && t.find_first_not_of("0123456789") == std::string::npos && t.size() < 19)
    size = static_cast<double>(std::stoll(t));
  return ReplaceAll(s11, "<SIZE>", FormatMegabytes(size));
}

}  // namespace setup
