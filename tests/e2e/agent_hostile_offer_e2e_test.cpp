// The real agent under Wine against a hostile or unusual offer, in one agent
// run: an information file sent chunked (no length) is read; offers whose
// update file name is one of the agent's own files under another spelling
// (a trailing dot or blank, which the system strips, or the short alias the
// file system gave the file) leave every one of those files as it was; and
// an information file that cannot be written fails the probe instead of
// leaving the older offer to be acted on.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "agent_cycle_scaffold.h"

namespace {

using cycle_e2e::CountOf;
using cycle_e2e::Eventually;
using cycle_e2e::Has;
using cycle_e2e::IniText;
using cycle_e2e::IniValue;
using cycle_e2e::Decisions;
using cycle_e2e::Scenario;
using cycle_e2e::Set;
using harness::ReadFile;
using harness::WinPath;


// The short (8.3) name the file system gave a file, as the system says it.
std::string ShortName(const std::string& path) {
  const harness::ProgramResult r =
      harness::RunWindowsProgram(harness::WinBin("debugsend.exe"), {"--short", WinPath(path)}, 60);
  const size_t at = r.output.find("short=");
  if (at == std::string::npos) return "";
  std::string full = r.output.substr(at + 6, r.output.find_first_of("\r\n", at) - at - 6);
  return full.substr(full.find_last_of('\\') + 1);
}

// Waits until the agent has decided on probe number `count` (from 1) and
// finished what the decision started.
bool ProbeDone(Scenario& s, size_t count) {
  return Eventually([&] {
    const std::string trace = s.Trace();
    const std::vector<std::string> d = Decisions(trace);
    if (d.size() < count) return false;
    size_t ok = 0;
    for (const std::string& x : d) ok += x.rfind("6 - ", 0) == 0;
    return static_cast<size_t>(CountOf(trace, "PerformAutoUpdate() - END")) >= ok;
  }, 60);
}

TEST(AgentHostileOfferE2E, OwnFilesSurviveHostileNamesAndTheInfoFileIsReadOrFails) {
  Scenario s("hostnames");  // long enough that every file of the agent has a short alias
  Set(s.info, "NewSetup", "VersionNew", "100");  // nothing to do: the decision shows what was read
  s.Write();
  const std::string info_path = "/srv/" + s.tag + ".INFO";
  harness::HttpResource chunked;
  chunked.body = IniText(s.info);
  chunked.mode = harness::HttpResource::Mode::kChunked;
  s.server.Put(info_path, chunked);

  ASSERT_TRUE(s.StartAgentAndProbe()) << s.Trace();
  ASSERT_TRUE(ProbeDone(s, 1)) << s.Trace();
  EXPECT_EQ(Decisions(s.Trace())[0], "3 - New version is not higher then old version")
      << "the chunked information file was not read\n" << s.Trace();
  EXPECT_EQ(ReadFile(s.info_file), chunked.body);

  const std::string agent_bytes = ReadFile(s.agent_file);
  const std::string x_bytes = ReadFile(s.x_file);
  ASSERT_FALSE(x_bytes.empty());
  const std::vector<std::string> own = {s.settings_file, s.info_file, s.agent_file, s.x_file};
  std::vector<std::string> names;
  for (const std::string& path : own) {
    const std::string name = path.substr(path.find_last_of('/') + 1);
    const std::string alias = ShortName(path);
    ASSERT_FALSE(alias.empty()) << path;
    ASSERT_NE(alias, name) << "no short alias to try for " << name;
    names.insert(names.end(), {name + ".", name + " ", alias});
  }
  const auto listing = [&] {
    const std::vector<std::string> v = harness::FolderEntries(s.folder);
    return std::set<std::string>(v.begin(), v.end());
  };
  const std::set<std::string> before = listing();

  // Each a complete offer, its file served under exactly that name with its
  // size, so only the name guard stands between it and the agent's file.
  const std::string junk = "MZ not a setup, and no token either";
  size_t probes = 1;
  for (const std::string& name : names) {
    SCOPED_TRACE("NameOfUpdateFile=" + name);
    Set(s.info, "NewSetup", "VersionNew", "101");
    Set(s.info, "NewSetup", "Stamp", std::to_string(10 + probes));
    // The profile functions drop blanks around a value unless it is quoted.
    Set(s.info, "NewSetup", "NameOfUpdateFile", name.back() == ' ' ? "\"" + name + "\"" : name);
    Set(s.info, "NewSetup", "SizeOfUpdateFile", std::to_string(junk.size()));
    s.WriteInfo();
    s.Serve(name, junk);
    ASSERT_EQ(s.Request(31, 1), "0");
    ASSERT_TRUE(ProbeDone(s, ++probes)) << s.Trace();
    EXPECT_EQ(ReadFile(s.agent_file), agent_bytes);
    EXPECT_EQ(ReadFile(s.x_file), x_bytes);
    EXPECT_EQ(ReadFile(s.info_file), IniText(s.info));
    EXPECT_EQ(s.SettingsValue("VersionOriginal"), "100") << s.Settings();
  }
  const std::string trace = s.Trace();
  // Every offer reaches the cycle's guard: the size rule lets a name that
  // gives no size pass for a file this small (-1 is within 100 bytes of 35).
  EXPECT_EQ(CountOf(trace, "NameOfUpdateFile is no usable file name"),
            static_cast<int>(names.size()))
      << trace;
  EXPECT_FALSE(Has(trace, "Bad Secret Token")) << trace;
  for (const auto& [section, pairs] : s.settings)
    for (const auto& [key, value] : pairs)
      if (key != "ProbeSecondsLast" && key != "ReAskSecondsLast" && key != "Stamp") {
        EXPECT_EQ(IniValue(s.Settings(), section, key), value) << section << " " << key;
      }
  EXPECT_EQ(listing(), before) << "a file came or went";

  // The information file held open by another program, so it cannot be
  // written (a read-only file is written all the same by Wine run as root),
  // still holds the last offer, which applies; the server's new one says
  // there is nothing to do. The probe fails: the decision must not act on
  // the older file.
  const std::string older = ReadFile(s.info_file);
  const std::string mark = s.logs + "/held", release = s.logs + "/release";
  harness::WineProcess holder;
  ASSERT_TRUE(holder.Start(harness::WinBin("debugsend.exe"),
                           {"--hold", WinPath(s.info_file), WinPath(mark), WinPath(release)}, 170));
  ASSERT_TRUE(Eventually([&] { return harness::FileExists(mark); }, 60)) << holder.Wait().output;
  Set(s.info, "NewSetup", "NameOfUpdateFile", s.update_file);
  Set(s.info, "NewSetup", "SizeOfUpdateFile", std::to_string(s.setup_bytes.size()));
  Set(s.info, "NewSetup", "VersionNew", "100");
  s.WriteInfo();
  ASSERT_EQ(s.Request(31, 1), "0");
  ASSERT_TRUE(ProbeDone(s, ++probes)) << s.Trace();
  EXPECT_EQ(Decisions(s.Trace()).back(), "0 - Error downloading .INFO file") << s.Trace();
  EXPECT_TRUE(Has(s.Trace(), "ERROR: Unable to write ")) << s.Trace();
  EXPECT_EQ(ReadFile(s.info_file), older);
  harness::WriteFile(release, "");
  EXPECT_EQ(holder.Wait().exit_code, 0);
  s.CloseAgent();
}

}  // namespace
