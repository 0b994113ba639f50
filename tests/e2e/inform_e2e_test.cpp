// Inform addresses through the real shell under Wine: informdemo.exe calls
// ShowInform, and urlcatcher.exe, registered as the prefix's browser for
// http and https, writes down every address it is given.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness/driver_output.h"
#include "harness/url_handler.h"
#include "harness/wine.h"

namespace {

using harness::WinBin;

constexpr int kDemoLimitSeconds = 60;

harness::Lines Demo(const std::vector<std::string>& args) {
  const harness::ProgramResult r =
      harness::RunWindowsProgram(WinBin("informdemo.exe"), args, kDemoLimitSeconds);
  return harness::ParseLines(r.output, r.exit_code);
}

TEST(InformE2E, OnlyWebAddressesReachTheBrowser) {
  harness::TempDir dir;
  const std::string log = dir / "urls.log";
  harness::UrlHandlerRegistration handler(log);
  ASSERT_TRUE(handler.ok()) << handler.why();

  struct Case {
    std::vector<std::string> args;
    const char* result;
    const char* button;  // null: no page was up
  } cases[] = {
      // Refused: nothing opened; a page is still shown, without its button.
      {{"file:///C:/no/such.exe"}, "0", nullptr},
      {{"C:\\no\\such.exe"}, "0", nullptr},
      {{"\\\\nohost\\share\\x.exe"}, "0", nullptr},
      {{"--press", "--body", "Version 2", "file:///C:/no/such.exe"}, "1", "0"},
      // Web addresses: at once without a page, or by the page's button.
      {{" https://example.test/a?b=1&c=2 "}, "1", nullptr},
      {{"--press", "--body", "{\\rtf1 Version {\\b 2}}", "http://example.test/button"}, "1", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const harness::Lines out = Demo(c.args);
    EXPECT_EQ(out.Get("result"), c.result) << out.raw;
    EXPECT_EQ(out.exit_code, c.result[0] - '0') << out.raw;
    EXPECT_EQ(out.Get("button"), c.button ? c.button : "<missing button>") << out.raw;
    EXPECT_EQ(out.Get("timeout"), "<missing timeout>") << out.raw;
  }

  // The catcher runs beside the demo: the two lines may land in either order.
  std::vector<std::string> urls = harness::WaitForCaughtUrls(log, 2);
  std::sort(urls.begin(), urls.end());
  EXPECT_EQ(urls, (std::vector<std::string>{"http://example.test/button",
                                            "https://example.test/a?b=1&c=2"}))
      << harness::ReadFile(log);
}

}  // namespace
