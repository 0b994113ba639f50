// Macro expansion of a stored path or text: every macro, with the machine's
// values (which may hold macro names and backslashes too) from the input.
#include <cstdint>
#include <string>

#include "env/macros.h"
#include "fuzz_input.h"

namespace {

bool LeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

class Machine : public env::MachineValues {
 public:
  std::string value;   // every folder and name
  std::string other;   // registry values and the owner
  bool dbcs = false;
  std::string FolderPath(int) override { return value; }
  std::string SpecialFolder(int) override { return value; }
  bool DirectoryExists(const std::string& path) override { return path.size() % 2 == 0; }
  std::string WindowsFolder() override { return "C:\\WINDOWS"; }
  std::string RegisteredOwner() override { return other; }
  files::LeadBytePredicate LeadByteTest() override { return dbcs ? &LeadByte : nullptr; }
  std::string LoggedUserName() override { return other; }
  std::string RegisteredOrganization() override { return other; }
  std::string ComputerName() override { return "PC"; }
  std::string UserDomain() override { return other; }
  std::string SystemFolder() override { return value; }
  std::string TempFolder() override { return value + "\\"; }
  std::string OwnExePath() override { return "C:\\A\\agent.exe"; }
  std::string OriginExePath() override { return value; }
  std::string RegistryValue(const std::string&, const std::string&) override { return other; }
  env::DateParts Now() override { return env::DateParts(); }
  std::string FullPath(const std::string& path) override {
    return path.size() > 4096 ? std::string() : "C:\\CUR\\" + path;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Bytes in(data, size);
  const uint8_t bits = in.Byte();
  // Lines: folder value, other value, suffix, the text.
  const auto parts = fuzz::Split(in.here(), in.left(), '\n', 4);
  Machine m;
  m.value = parts[0];
  m.other = parts[1];
  m.dbcs = (bits & 4) != 0;
  const std::string& suffix = parts[2];
  const std::string& text = parts[3];

  env::SetMacroFolders(parts[0], parts[1], "");
  const std::string out = env::ExpandMacros(m, text, suffix, (bits & 1) != 0, (bits & 2) != 0);
  // Growth is bounded whatever the values hold; ".." resolution may put the
  // machine's full path (here 7 bytes) in front of each list item.
  FUZZ_CHECK(out.size() <= text.size() + env::kMaxGrowth + 8 * (text.size() + 1),
             "an expansion grew past its limit");
  env::ReplaceDirMacro(text, "<InstallDir>", m.value, suffix);
  env::CollapseBackslashes(text, m.LeadByteTest());
  env::ResolveDotDirs(m, text);
  env::DateMacroText(char(bits >> 3), m.Now());
  return 0;
}
