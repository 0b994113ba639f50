// The markup message box under Wine: msgboxdemo.exe shows a box, uidriver.exe
// reads it and answers it like a user.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "harness/driver_output.h"
#include "harness/wine.h"

namespace {

using harness::WinBin;
using harness::WineProcess;

// key=value lines of the driver or the demo; repeated keys keep every value.
using harness::Lines;

Lines Parse(const std::string& output) { return harness::ParseLines(output); }

// Each wait of the driver ends here: a box that does not come or does not
// go fails the test in well under a minute, with what the driver saw.
const char kDriverWaitSeconds[] = "30";
constexpr int kDriverLimitSeconds = 90;

// Runs the driver against the box whose text contains `tag`.
Lines Drive(const std::string& tag, const std::vector<std::string>& commands, int* exit_code = nullptr) {
  std::vector<std::string> args = {"--timeout", kDriverWaitSeconds, "--contains", tag};
  args.insert(args.end(), commands.begin(), commands.end());
  harness::ProgramResult r = harness::RunWindowsProgram(WinBin("uidriver.exe"), args, kDriverLimitSeconds);
  if (exit_code) *exit_code = r.exit_code;
  return Parse(r.output);
}

// One box on screen, shown by the demo until the test answers it.
class Box {
 public:
  explicit Box(std::vector<std::string> args) {
    started_ = demo_.Start(WinBin("msgboxdemo.exe"), args, kDriverLimitSeconds);
  }
  bool started() const { return started_; }
  // Waits for the demo's end: its output and exit code.
  Lines Finish(int* exit_code) {
    harness::ProgramResult r = demo_.Wait();
    *exit_code = r.exit_code;
    return Parse(r.output);
  }

 private:
  WineProcess demo_;
  bool started_ = false;
};

struct AnswerCase {
  const char* name;
  std::vector<std::string> keys;  // driver commands after wait-box and read, ending with the box gone
  int expect;                     // MsgConfirm: 1 = true
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class ConfirmAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(ConfirmAnswer, TrueOnlyForYes) {
  const AnswerCase& c = GetParam();
  const std::string tag = std::string("Continue? (") + c.name + ")";
  Box box({"--call", "confirm", "--mode", "0", "--charset", "0", tag, "Confirm"});
  ASSERT_TRUE(box.started());

  std::vector<std::string> cmds = {"wait-box", "read"};
  cmds.insert(cmds.end(), c.keys.begin(), c.keys.end());
  int drc = -1;
  Lines seen = Drive(tag, cmds, &drc);
  EXPECT_EQ(drc, 0) << seen.raw;
  EXPECT_EQ(seen.Get("caption"), "Confirm");
  EXPECT_EQ(seen.Get("text"), "CONFIRM\\r\\n\\r\\n" + tag + "\\r\\n");
  EXPECT_EQ(seen.All("bold"), std::vector<std::string>{"CONFIRM"}) << seen.raw;
  EXPECT_EQ(seen.Get("buttons"), "Yes|No");
  // The button the box focused is its default one; where the keyboard focus
  // is now depends on other programs' windows, so keys that need it set it.
  EXPECT_EQ(seen.Get("default"), "Yes");
  EXPECT_EQ(seen.All("box"), (std::vector<std::string>{"found", "gone"}));

  int rc = -1;
  Lines out = box.Finish(&rc);
  EXPECT_EQ(out.Get("result"), std::to_string(c.expect)) << out.raw;
  EXPECT_EQ(rc, c.expect);
}

INSTANTIATE_TEST_SUITE_P(
    MsgBoxE2E, ConfirmAnswer,
    ::testing::Values(AnswerCase{"Y", {"key", "Y", "wait-gone"}, 1},
                      AnswerCase{"AltY", {"alt", "y", "wait-gone"}, 1},
                      AnswerCase{"ClickYes", {"click", "Yes", "wait-gone"}, 1},
                      // Enter chooses the focused button: "answer" focuses the
                      // box's default button before it presses the key, and each
                      // Tab is seen to move the default before the next key.
                      AnswerCase{"Enter", {"focus", "default", "answer", "ENTER"}, 1},
                      AnswerCase{"TabTabEnter",
                                 {"focus", "default", "key", "TAB", "wait-default", "No", "key", "TAB",
                                  "wait-default", "Yes", "answer", "ENTER"},
                                 1},
                      AnswerCase{"N", {"key", "N", "wait-gone"}, 0},
                      AnswerCase{"ClickNo", {"click", "No", "wait-gone"}, 0},
                      AnswerCase{"TabEnter",
                                 {"focus", "default", "key", "TAB", "wait-default", "No", "answer", "ENTER"}, 0},
                      AnswerCase{"Escape", {"key", "ESC", "wait-gone"}, 0},
                      AnswerCase{"CloseBox", {"close", "wait-gone"}, 0}),
    [](const ::testing::TestParamInfo<AnswerCase>& i) { return std::string(i.param.name); });

struct ModeCase {
  const char* name;
  const char* mode;
  const char* close_menu;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class ModeNoHeading : public ::testing::TestWithParam<ModeCase> {};

// Modes 1 and 2 show the message alone; mode 2 grays Close, yet Escape
// still closes the box with result 0.
TEST_P(ModeNoHeading, EscapeClosesWithZero) {
  const ModeCase& c = GetParam();
  const std::string tag = std::string("Plain mode ") + c.mode;
  Box box({"--call", "box", "--mode", c.mode, "--style", "24", "--report-menu", tag, "Confirm"});
  ASSERT_TRUE(box.started());
  int drc = -1;
  // The demo reads the Close menu before its box handles any message.
  Lines seen = Drive(tag, {"wait-box", "read", "key", "ESC", "wait-gone"}, &drc);
  EXPECT_EQ(drc, 0) << seen.raw;
  EXPECT_EQ(seen.Get("text"), tag);
  EXPECT_TRUE(seen.All("bold").empty()) << seen.raw;
  int rc = -1;
  Lines out = box.Finish(&rc);
  EXPECT_EQ(out.Get("close_menu"), c.close_menu) << out.raw;
  EXPECT_EQ(out.Get("result"), "0");
  EXPECT_EQ(rc, 0);
}

INSTANTIATE_TEST_SUITE_P(MsgBoxE2E, ModeNoHeading,
                         ::testing::Values(ModeCase{"Mode1", "1", "enabled"},
                                           ModeCase{"Mode2", "2", "grayed"}),
                         [](const ::testing::TestParamInfo<ModeCase>& i) { return std::string(i.param.name); });

struct LookCase {
  const char* name;
  const char* title;                   // unique among the tests
  std::vector<std::string> demo_args;  // before the text
  std::string text;
  std::string expect_text;
  std::vector<std::string> expect_bold;
  std::string expect_buttons;
  std::string expect_focus;
};

void PrintTo(const LookCase& c, std::ostream* os) { *os << c.name; }

class BoxLook : public ::testing::TestWithParam<LookCase> {};

// What a user sees: plain text, bold runs, buttons and the focused one.
TEST_P(BoxLook, ShowsTextBoldAndButtons) {
  const LookCase& c = GetParam();
  std::vector<std::string> args = c.demo_args;
  args.push_back(c.text);
  args.push_back(c.title);
  Box box(args);
  ASSERT_TRUE(box.started());
  int drc = -1;
  std::vector<std::string> cmds = {"--timeout", kDriverWaitSeconds, "--title", c.title, "wait-box",
                                   "read", "key", "ESC", "wait-gone"};
  harness::ProgramResult r = harness::RunWindowsProgram(WinBin("uidriver.exe"), cmds, kDriverLimitSeconds);
  drc = r.exit_code;
  Lines seen = Parse(r.output);
  EXPECT_EQ(drc, 0) << seen.raw;
  EXPECT_EQ(seen.Get("text"), c.expect_text);
  EXPECT_EQ(seen.All("bold"), c.expect_bold) << seen.raw;
  EXPECT_EQ(seen.Get("buttons"), c.expect_buttons);
  EXPECT_EQ(seen.Get("default"), c.expect_focus);
  int rc = -1;
  box.Finish(&rc);
  EXPECT_EQ(rc, 0);
}

INSTANTIATE_TEST_SUITE_P(
    MsgBoxE2E, BoxLook,
    ::testing::Values(
        LookCase{"BoldRuns", "Look bold runs", {"--mode", "1"}, "a<b>b</b>c<B>d</B>", "abcd", {"b", "d"}, "OK", "OK"},
        LookCase{"StrayClose", "Look stray close", {"--mode", "1"}, "x</B>y<B>z", "xyz", {}, "OK", "OK"},
        LookCase{"BoldAcrossLines", "Look across lines",
                 {"--mode", "1", "--style", "2"},
                 "one <b>two<p>three</b> four",
                 "one two\\r\\nthree four",
                 {"two\\r\\nthree"},
                 "Abort|Retry|Ignore",
                 "Abort"},
        LookCase{"FocusThird", "Look focus third", {"--mode", "1", "--style", "203"}, "m", "m", {}, "Yes|No|Cancel", "Cancel"},
        LookCase{"FocusModuloOne", "Look focus modulo", {"--mode", "1", "--style", "100"}, "m", "m", {}, "OK", "OK"},
        LookCase{"ErrorTitleKept", "Fehler", {"--call", "error"}, "Disk full", "Fehler\\r\\n\\r\\nDisk full\\r\\n",
                 {"Fehler"}, "OK", "OK"},
        LookCase{"TranslatedButtons", "Look translated",
                 {"--call", "okcancel", "--mode", "1", "--buttons", "|&Ja bitte|Ab&brechen|"},
                 "m", "m", {}, "Ja bitte|Abbrechen", "Ja bitte"}),
    [](const ::testing::TestParamInfo<LookCase>& i) { return std::string(i.param.name); });

// A line two and a half times as wide as the 600-pixel limit gives a
// control 610 pixels wide that wraps the line.
TEST(MsgBoxE2E, LongLineWrapsAt600Pixels) {
  std::string line;
  while (line.size() < 300) line += "wide words ";
  const std::string tag = "wide words wide";
  Box box({"--mode", "1", line, "Long"});
  ASSERT_TRUE(box.started());
  int drc = -1;
  Lines seen = Drive(tag, {"wait-box", "read", "key", "ESC", "wait-gone"}, &drc);
  EXPECT_EQ(drc, 0) << seen.raw;
  const std::string ctl = seen.Get("textctl");
  ASSERT_EQ(std::count(ctl.begin(), ctl.end(), ','), 3) << ctl;
  EXPECT_EQ(ctl.substr(ctl.find(',', ctl.find(',') + 1) + 1, 3), "610") << ctl;
  EXPECT_GE(std::stoi(seen.Get("lines")), 3) << seen.raw;
  int rc = -1;
  box.Finish(&rc);
}

// The box disables the window that was active and enables it again.
TEST(MsgBoxE2E, OwnerDisabledWhileOpen) {
  const std::string cls = "MsgBoxE2EOwner";
  const std::string tag = "Owned box";
  Box box({"--owner", cls, "--call", "attention", tag, "Owned"});
  ASSERT_TRUE(box.started());
  int drc = -1;
  Lines seen = Drive(tag, {"wait-box", "window", cls, "answer", "ENTER"}, &drc);
  EXPECT_EQ(drc, 0) << seen.raw;
  EXPECT_EQ(seen.Get("enabled"), "0") << seen.raw;
  int rc = -1;
  Lines out = box.Finish(&rc);
  EXPECT_EQ(out.Get("owner_enabled"), "1") << out.raw;
}

// Hebrew and Arabic character sets give right-aligned right-to-left text.
TEST(MsgBoxE2E, RightToLeftCharsets) {
  for (const char* cs : {"177", "178", "0"}) {
    const std::string tag = std::string("Charset ") + cs;
    Box box({"--mode", "1", "--charset", cs, tag, "RTL"});
    ASSERT_TRUE(box.started());
    Lines seen = Drive(tag, {"wait-box", "read", "key", "ESC", "wait-gone"});
    const std::string expect = std::string(cs) == "0" ? "0" : "1";
    EXPECT_EQ(seen.Get("rtl"), expect) << cs << seen.raw;
    EXPECT_EQ(seen.Get("right"), expect) << cs;
    int rc = -1;
    box.Finish(&rc);
  }
}

}  // namespace

namespace {

// Bold text is wider than its measure in the plain font: the control widens
// until the bold line fits on one line again.
TEST(MsgBoxE2E, BoldLineWidensControl) {
  const std::string line = "bold text all along the line which is long MMMMMM";
  int widths[2] = {0, 0};
  for (int bold = 0; bold < 2; ++bold) {
    const std::string tag = line + (bold ? " (bold)" : " (plain)");
    Box box({"--mode", "1", bold ? "<b>" + tag + "</b>" : tag, "Widen"});
    ASSERT_TRUE(box.started());
    Lines seen = Drive(tag, {"wait-box", "read", "key", "ESC", "wait-gone"});
    EXPECT_EQ(seen.Get("lines"), "1") << seen.raw;
    EXPECT_EQ(seen.All("bold").size(), bold ? 1u : 0u) << seen.raw;
    const std::string ctl = seen.Get("textctl");
    size_t c2 = ctl.find(',', ctl.find(',') + 1);
    ASSERT_NE(c2, std::string::npos) << seen.raw;
    widths[bold] = std::stoi(ctl.substr(c2 + 1));
    int rc = -1;
    box.Finish(&rc);
  }
  EXPECT_GT(widths[1], widths[0]);
}

}  // namespace
