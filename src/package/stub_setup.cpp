#include "package/stub_setup.h"

#include <cstdio>

#include "stub/switches.h"
#include "sys/text_format.h"

namespace setup {
namespace {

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
  const int decimals = mb > 10 ? 1 : (mb >= 1 ? 2 : 3);
  return FixedPoint(mb, decimals);
}

std::string SetupTempFolderName(const std::string& temp_path, uint32_t own_dos_datetime) {
  std::string base = temp_path;
  while (!base.empty() && base.back() == '\\') base.pop_back();
  return base + "\\SETUP_" + std::to_string(own_dos_datetime & 0xFFFFu);
}

std::string ThreadToken(uint32_t thread_id) { return "_" + std::to_string(thread_id); }
std::string CompletionAtomName(const std::string& token) {
  return "VwyaWgxhwpUqrtGzykxZvOefpdc" + token;
}
std::string DialogClassName(const std::string& token) { return ".SDialog_Class_Name." + token; }

std::string ReplaceAll(std::string text, const std::string& what, const std::string& with) {
  if (what.empty()) return text;
  size_t at = 0;
  while ((at = text.find(what, at)) != std::string::npos) {
    text.replace(at, what.size(), with);
    at += with.size();
  }
  return text;
}

std::string BuildEngineCommand(const EngineCommandInput& in) {
  std::string program = in.run_entry;
  std::string args = in.command_line;
  const size_t star = program.find('*');
  if (star != std::string::npos) {
    args = Trim(args + " " + Trim(program.substr(star + 1)));
    program = Trim(program.substr(0, star));
  }
  std::string folder = in.temp_folder;
  while (!folder.empty() && folder.back() == '\\') folder.pop_back();
  std::string cmd = folder + "\\" + program;
  if (!args.empty()) cmd += " " + args;
  cmd += " /TH_ID=" + in.token;
  if (cmd.find("/OriginExe=") == std::string::npos)
    cmd += " /OriginExe=\"" + in.own_path + "\"";
  if (in.own_is_agent) cmd += " /AutoUpdateProg";
  cmd = RemoveSwitch(cmd, "/SpanCdLvl=");
  cmd = RemoveSwitch(cmd, "/SpanDiskFName1=");
  return cmd;
}

std::string SpaceQuestion(const SpaceQuestionInput& in) {
  std::string drive;
  if (!in.folder.empty()) {
    char c = in.folder[0];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    drive = std::string(1, c) + ":";
  }
  std::string message;
  if (in.always_confirm) message = in.s2;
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
  const std::string args =
      Trim(RemoveSwitch(RemoveSwitch(own_args, "/SpanCdLvl="), "/SpanDiskFName1="));
  std::string tail = args + " /SpanCdLvl=2 /SpanDiskFName1=\"" + own_path + ".001\"" +
                     " /OriginExe=\"" + own_path + "\"";
  return copy_path + " " + Trim(tail);
}

std::string AgentCopyImage(const std::string& own_image) {
  std::string image = own_image;
  if (image.size() >= 256) {
    const uint32_t end = static_cast<uint8_t>(image[252]) | (static_cast<uint8_t>(image[253]) << 8) |
                         (static_cast<uint8_t>(image[254]) << 16) |
                         (static_cast<uint32_t>(static_cast<uint8_t>(image[255])) << 24);
    // A few bytes after the package end are a signature: drop them. Much more
    // than that is not ours to cut.
    if (end != 0 && end < image.size() && image.size() - end < 10000) image.resize(end);
  }
  if (image.size() >= 6) image[image.size() - 5] = 1;
  return image;
}

std::string DownloadQuestion(const std::string& s11, const std::string& download_size) {
  double size = 0;
  const std::string t = Trim(download_size);
  if (!t.empty() && t.find_first_not_of("0123456789") == std::string::npos && t.size() < 19)
    size = static_cast<double>(std::stoll(t));
  return ReplaceAll(s11, "<SIZE>", FormatMegabytes(size));
}

}  // namespace setup
