// A downloaded ".INFO" file and the settings beside it as the agent types
// them: every key's number, flag and text, the override list, the update
// decision over those values, the readable time form, and the INI and
// registry value texts (scrambled values, integers, registry paths).
#include <climits>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "agent/au_decision.h"
#include "agent/au_files.h"
#include "fuzz_input.h"
#include "sys/inireg.h"

namespace {

// The two files with one value per key of the table (looked up by the
// table's own names), and the [AutoUpdate] texts in one more value.
class Store : public au::IniStore {
 public:
  std::vector<std::string> values = std::vector<std::string>(au::kKeyCount + 1);
  std::string Read(au::AgentFile, const std::string& section, const std::string& key,
                   const std::string& def) override {
    static const std::unordered_map<std::string, int> index = [] {
      std::unordered_map<std::string, int> m;
      for (int k = 0; k < au::kKeyCount; ++k) {
        const au::KeyInfo& info = au::KeyInfoOf(au::Key(k));
        m[std::string(info.section) + '|' + info.name] = k;
      }
      return m;
    }();
    const auto it = index.find(section + '|' + key);
    const std::string& v = it == index.end() ? values[au::kKeyCount] : values[size_t(it->second)];
    return v.empty() ? def : v;
  }
  bool Write(au::AgentFile, const std::string&, const std::string&, const std::string&) override {
    return true;
  }
};

class Host : public au::DecisionHost {
 public:
  int64_t now = 0;
  int64_t local_size = -1;
  int32_t http_size = -1;
  bool test_mode = false;
  int64_t Now() override { return now; }
  bool TestModeActive() override { return test_mode; }
  std::string TestModeURL() override { return "C:\\test"; }
  bool LocalFileSize(const std::string&, int64_t* size) override {
    *size = local_size;
    return local_size >= 0;
  }
  bool InternetConnected() override { return http_size >= 0; }
  int32_t HttpFileSize(const std::string&) override { return http_size; }
  bool SystemRandom(uint32_t* value) override {
    *value = 12345;
    return true;
  }
  void Trace(const std::string&) override {}
  void AgentDebug(const std::string&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Bytes in(data, size);
  Host host;
  host.now = int64_t(uint64_t(in.U32()) << 16 | in.Byte());
  host.local_size = int64_t(int32_t(in.U32()));
  host.http_size = int32_t(in.U32());
  const uint8_t bits = in.Byte();
  host.test_mode = (bits & 1) != 0;
  // Line 1: the override list; then one value per key, in table order.
  const auto lines = fuzz::Split(in.here(), in.left(), '\n', au::kKeyCount + 2);

  au::TransientOverrides overrides;
  overrides.SetFromText(lines[0]);
  const std::string text = overrides.Text();
  au::TransientOverrides again;
  again.SetFromText(text);
  FUZZ_CHECK(again.Text() == text, "override text does not read back");

  Store store;
  for (int k = 0; k <= au::kKeyCount; ++k) store.values[size_t(k)] = lines[size_t(k) + 1];
  const std::string& extra = lines[size_t(au::kKeyCount) + 1];
  au::AgentSettings settings(store, overrides);
  for (int k = 0; k < au::kKeyCount; ++k) {
    const au::Key key = au::Key(k);
    const au::KeyInfo& info = au::KeyInfoOf(key);
    const std::string value = settings.Text(key);
    const int64_t number = settings.Number(key);
    settings.Flag(key);
    if (info.type == au::KeyType::kInt32)
      FUZZ_CHECK(number >= INT32_MIN && number <= INT32_MAX, "a 32-bit key outside 32 bits");
    if (info.type == au::KeyType::kFlag) FUZZ_CHECK(number == 0 || number == 1, "a flag not 0 or 1");
    if (!info.time_key) continue;
    // Times read from the files are written back with their readable twin.
    au::AgentSecondsText(number);
    au::LocalDateTime t;
    if (au::DateTimeOfAgentSeconds(number, &t)) {
      FUZZ_CHECK(t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31, "a date out of range");
      FUZZ_CHECK(au::AgentSecondsOf(t) == number, "agent seconds do not read back");
    }
  }
  for (au::KeyType type : {au::KeyType::kText, au::KeyType::kInt64, au::KeyType::kInt32, au::KeyType::kFlag})
    au::TypedNumber(type, extra, "7");
  au::AgentSecondsText(au::TypedNumber(au::KeyType::kInt64, extra, "0"));
  settings.AUString("s3", "def");
  au::AUStringDefault(extra);

  // The decision over these files.
  au::AgentState state;
  state.ForceProbe = (bits & 2) != 0;
  state.CheckMode = (bits >> 2) & 3;
  au::GetShotTimeStatus(state, settings, host.test_mode, host.now);
  au::ReAskDue(settings, host.now);
  au::ValidVersionsMatch(settings);
  au::ValidVersionsMatch(extra, int32_t(host.local_size));
  int32_t code = -1;
  std::string why;
  const bool ok = au::GetOkToPerformAU(state, settings, host, true, &code, &why);
  FUZZ_CHECK(code >= 0 && code <= 6 && ok == (code == au::kOkPerform), "a decision code out of range");
  FUZZ_CHECK(why == au::OkToPerformAUText(code), "a decision text that is not its code's");

  // INI and registry value texts.
  int64_t n;
  inireg::ParseIniInt(extra, &n);
  const std::string plain = inireg::UnscrambleValue(extra);
  FUZZ_CHECK(plain.size() <= extra.size(), "unscrambling grew the value");
  const char key = char(33 + (host.now & 0xFF) % 90);
  FUZZ_CHECK(inireg::UnscrambleValue(inireg::ScrambleValue(extra, key)) == extra,
             "a scrambled value does not read back");
  inireg::RegRoot root;
  std::string subkey;
  inireg::SplitRegistryPath(extra, &root, &subkey);
  inireg::RegistryRootByName(extra);
  inireg::RegistryValueText(inireg::kRegMultiSz, extra);
  inireg::RegistryValueText(inireg::kRegDword, extra);
  inireg::RegistryValueText(1, extra);
  return 0;
}
