// The real agent's inform offers under Wine: the inform file fetched from
// the update location with its token, its page in the "KRichEditBox"
// window, the address opened through the shell (urlcatcher registered as
// the prefix's browser), and addresses that are not web addresses refused.
// The suite's name puts it under the url_handler lock (cmake/Tests.cmake):
// the browser registration is prefix-wide and the window class is one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent_cycle_scaffold.h"
#include "harness/url_handler.h"
#include "package_writer.h"

namespace {

using cycle_e2e::Drive;
using cycle_e2e::Eventually;
using cycle_e2e::Has;
using cycle_e2e::Scenario;
using cycle_e2e::Set;
using harness::ReadFile;
using harness::WinPath;

constexpr char kInformWindow[] = "KRichEditBox";

// An inform file: ignored field, token, two ignored fields, page body.
std::string InformFile(const std::string& body) {
  return "inform|" + packwriter::Scramble(cycle_e2e::kToken) + "|2026|x|" + body;
}

// An inform offer of version 101 whose button opens `address`.
void OfferInform(Scenario& s, const std::string& address, const std::string& body) {
  const std::string file = InformFile(body);
  Set(s.info, "General", "AutoInform", "1");
  Set(s.info, "AutoInform", "NameOfInformFile", "news.txt");
  Set(s.info, "AutoInform", "SizeOfInformFile", std::to_string(file.size()));
  Set(s.info, "AutoInform", "DownloadURL_INFORM", address);
  Set(s.info, "AutoInform", "AutoInformW", "420");
  Set(s.info, "AutoInform", "AutoInformH", "300");
  Set(s.settings, "AutoUpdate", "s34", "News " + s.tag);
  Set(s.settings, "AutoUpdate", "s35", "Get it " + s.tag);
  s.Write();
  s.Serve("news.txt", file);
}

// Value of the first child line of the driver's window reading whose class is cls.
std::string ChildOf(const harness::Lines& window, const std::string& cls) {
  for (const std::string& c : window.All("child"))
    if (c.compare(0, cls.size() + 1, cls + "|") == 0) return c;
  return "";
}

TEST(AgentInformE2E, PageButtonOpensTheAddressAndClosesThePage) {
  Scenario s("aipage");
  OfferInform(s, " http://example.test/aipage?v=101 ", "{\\rtf1 Version {\\b 101} is here.}");
  harness::UrlHandlerRegistration browser(s.logs + "/urls.log");
  ASSERT_TRUE(browser.ok()) << browser.why();
  s.StartProduct();
  ASSERT_TRUE(s.StartAgentAndProbe()) << s.Trace();

  harness::Lines page = Drive({"--timeout", "40", "wait-window", kInformWindow, "window", kInformWindow});
  ASSERT_EQ(page.exit_code, 0) << page.raw << s.Trace();
  EXPECT_EQ(page.Get("caption"), "News aipage");
  EXPECT_EQ(page.Get("rect").substr(page.Get("rect").find(',', page.Get("rect").find(',') + 1)),
            ",420,300")
      << page.raw;
  EXPECT_TRUE(Has(ChildOf(page, "RICHEDIT"), "|Version 101 is here.|")) << page.raw;
  EXPECT_TRUE(Has(ChildOf(page, "Button"), "|Get it aipage|1|")) << page.raw;
  EXPECT_TRUE(harness::CaughtUrls(s.logs + "/urls.log").empty()) << "nothing opened before the button";

  harness::Lines press = Drive({"click-child", kInformWindow, "Get it aipage", "wait-gone-window", kInformWindow});
  EXPECT_EQ(press.exit_code, 0) << press.raw;
  EXPECT_EQ(harness::WaitForCaughtUrls(s.logs + "/urls.log", 1),
            std::vector<std::string>{"http://example.test/aipage?v=101"});
  ASSERT_TRUE(s.WaitTrace("PerformAutoInform() - END TRUE")) << s.Trace();
  EXPECT_EQ(s.SettingsValue("VersionOriginal"), "101") << s.Settings();
  EXPECT_EQ(ReadFile(s.folder + "/news.txt"), InformFile("{\\rtf1 Version {\\b 101} is here.}"))
      << "the inform file stays beside the agent";
  EXPECT_TRUE(s.ProductRunning()) << "an inform offer stops nothing";
  EXPECT_EQ(s.EngineLog(), "");
}

TEST(AgentInformE2E, EmptyPageOpensTheAddressAtOnce) {
  Scenario s("aiempty");
  OfferInform(s, "https://example.test/aiempty", "");
  harness::UrlHandlerRegistration browser(s.logs + "/urls.log");
  ASSERT_TRUE(browser.ok()) << browser.why();
  ASSERT_TRUE(s.StartAgentAndProbe()) << s.Trace();

  EXPECT_EQ(harness::WaitForCaughtUrls(s.logs + "/urls.log", 1),
            std::vector<std::string>{"https://example.test/aiempty"});
  ASSERT_TRUE(s.WaitTrace("PerformAutoInform() - END TRUE")) << s.Trace();
  EXPECT_NE(Drive({"--timeout", "1", "wait-window", kInformWindow}).exit_code, 0) << "no page shown";
  EXPECT_EQ(s.SettingsValue("VersionOriginal"), "101") << s.Settings();
}

// Addresses that are no web address are not handed to the shell: a program
// at that path (a stand-in that logs its start) must not run.
class AgentInformRefusedE2E : public ::testing::TestWithParam<const char*> {};

TEST_P(AgentInformRefusedE2E, AddressThatIsNoWebAddressIsNotOpened) {
  const std::string form = GetParam();
  Scenario s(std::string("airef") + (form == "file" ? "f" : "p"));
  const std::string program = s.folder + "/opened.exe";
  harness::WriteFile(program, ReadFile(harness::WinBin("productstandin.exe")));
  harness::WriteFile(s.folder + "/opened.args", "/log=" + WinPath(s.logs + "/opened.log") + " /life=20000\r\n");
  std::string address = WinPath(program);
  if (form == "file") {
    address = "file:///" + address;
    for (char& c : address)
      if (c == '\\') c = '/';
  }
  OfferInform(s, address, "");
  harness::UrlHandlerRegistration browser(s.logs + "/urls.log");
  ASSERT_TRUE(browser.ok()) << browser.why();
  ASSERT_TRUE(s.StartAgentAndProbe()) << s.Trace();

  ASSERT_TRUE(s.WaitTrace("PerformAutoInform() - END ")) << s.Trace();
  EXPECT_TRUE(s.WaitTrace("PerformAutoInform() - END FALSE")) << s.Trace();
  EXPECT_EQ(s.SettingsValue("VersionOriginal"), "100") << "nobody was informed\n" << s.Settings();
  s.CloseAgent();
  EXPECT_EQ(ReadFile(s.logs + "/opened.log"), "") << address << " was opened";
  EXPECT_TRUE(harness::CaughtUrls(s.logs + "/urls.log").empty());
}

INSTANTIATE_TEST_SUITE_P(AgentCycleE2E, AgentInformRefusedE2E, ::testing::Values("file", "path"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                           return std::string(i.param);
                         });

}  // namespace
