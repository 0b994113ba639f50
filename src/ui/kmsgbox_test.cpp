#include "ui/kmsgbox.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>

namespace {

struct MarkupCase {
  const char* markup;
  const char* plain;
  std::vector<BoldRun> runs;
};

TEST(KMsgBoxMarkup, PlainTextAndBoldRuns) {
  const MarkupCase cases[] = {
      {"a<b>b</b>c<B>d</B>", "abcd", {{1, 2}, {3, 4}}},
      {"x</B>y<B>z", "xyz", {}},
      {"<<b>CONFIRM</b><P><P>Continue?<P>", "CONFIRM\r\n\r\nContinue?\r\n", {{0, 7}}},
      {"l1<p>l2<T>x\\\\nl3\\\\tq", "l1\r\nl2\tx\r\nl3\tq", {}},
      // Escapes are case-sensitive, tags are not; other tags stay as text.
      {"\\\\N<i>x</i>", "\\\\N<i>x</i>", {}},
      // A run across a paragraph counts CR LF as two characters.
      {"a<B>b<P>c</B>d", "ab\r\ncd", {{1, 5}}},
      // A nested "<B>" inside a run is removed without moving the run's end
      // past the text.
      {"<B>a<B>b</B>", "ab", {{0, 2}}},
      {"<B></B>x", "x", {}},
      {"only <b>open", "only open", {}},
      // "<<b>" only loses its first character at the very start.
      {"x<<b>y</b>", "x<y", {{2, 3}}},
  };
  for (const MarkupCase& c : cases) {
    std::vector<BoldRun> runs;
    EXPECT_EQ(MarkupToPlain(c.markup, &runs), c.plain) << c.markup;
    EXPECT_EQ(runs, c.runs) << c.markup;
    for (const BoldRun& r : runs) {
      EXPECT_LE(r.start, r.end) << c.markup;
      EXPECT_LE(r.end, std::string(c.plain).size()) << c.markup;
    }
  }
}

// The bold-run rule stated directly, one search of the whole text per tag:
// the result the markup must keep, whatever way it is computed.
std::string RuleMarkupToPlain(const std::string& markup, std::vector<BoldRun>* runs) {
  auto find = [](const std::string& t, const std::string& tag) {
    for (size_t i = 0; i + tag.size() <= t.size(); ++i) {
      size_t k = 0;
      while (k < tag.size() && std::toupper(static_cast<unsigned char>(t[i + k])) == tag[k]) ++k;
      if (k == tag.size()) return i;
    }
    return std::string::npos;
  };
  auto remove = [runs](std::string* t, size_t pos, size_t len) {
    t->erase(pos, len);
    for (BoldRun& r : *runs) {
      if (r.start > pos) r.start = r.start >= pos + len ? r.start - len : pos;
      if (r.end > pos) r.end = r.end >= pos + len ? r.end - len : pos;
    }
  };
  std::string text = ExpandTextEscapes(markup);
  if (text.compare(0, 4, "<<b>") == 0) text.erase(0, 1);
  for (size_t open; (open = find(text, "<B>")) != std::string::npos;) {
    remove(&text, open, 3);
    const size_t close = find(text, "</B>");
    if (close != std::string::npos && close >= open) {
      remove(&text, close, 4);
      if (close > open) runs->push_back({open, close});
    }
  }
  for (size_t close; (close = find(text, "</B>")) != std::string::npos;) remove(&text, close, 4);
  return text;
}

// Tags that a removal joins from both sides ("<<B>B>" becomes "<B>" again),
// nesting, strays and line breaks, drawn from a small alphabet.
TEST(KMsgBoxMarkup, AgreesWithTheRuleOnEveryShortText) {
  const char alphabet[] = {'<', '/', 'B', 'b', '>', 'x', '\r', '\n'};
  uint32_t seed = 7;
  for (int n = 0; n < 20000; ++n) {
    std::string text;
    const size_t len = n % 24;
    for (size_t i = 0; i < len; ++i) {
      seed = seed * 1103515245u + 12345u;
      text += alphabet[(seed >> 16) % sizeof alphabet];
    }
    std::vector<BoldRun> got, want;
    ASSERT_EQ(MarkupToPlain(text, &got), RuleMarkupToPlain(text, &want)) << text;
    ASSERT_EQ(got, want) << text;
  }
  const char* const joined[] = {"<<B>B>x</B>", "a</<B>B>b<B>c</B>", "<B>x<</B>/B>y", "<<b>b>z</b>",
                                "<<</B>/B>B>q", "<B><B><B>x</B></B></B>"};
  for (const char* t : joined) {
    std::vector<BoldRun> got, want;
    EXPECT_EQ(MarkupToPlain(t, &got), RuleMarkupToPlain(t, &want)) << t;
    EXPECT_EQ(got, want) << t;
  }
}

// Large texts: every tag still pairs as in a short one.
TEST(KMsgBoxMarkup, LargeTexts) {
  std::string many;
  for (int i = 0; i < 65536; ++i) many += i % 2 ? "<b>x</b>" : "<B>y</B><P>";
  std::vector<BoldRun> runs;
  const std::string plain = MarkupToPlain(many, &runs);
  ASSERT_EQ(runs.size(), 65536u);
  size_t at = 0;
  for (int i = 0; i < 65536; ++i) {
    ASSERT_EQ(runs[i], (BoldRun{at, at + 1})) << i;
    at += i % 2 ? 1 : 3;
  }
  EXPECT_EQ(plain.size(), at);
  const std::vector<BoldRun> single = RunsForSingleCharBreaks(plain, runs);
  EXPECT_EQ(single[65535], (BoldRun{65536 + 32767, 65536 + 32768}));

  // A stray "</B>" in front: nothing after it is bold, every tag still goes.
  runs.clear();
  EXPECT_EQ(MarkupToPlain("</B>" + many, &runs).size(), plain.size());
  EXPECT_TRUE(runs.empty());
  // Opening tags only, and one close at the end: one run over everything.
  runs.clear();
  std::string opens;
  for (int i = 0; i < 100000; ++i) opens += "<B>z";
  EXPECT_EQ(MarkupToPlain(opens + "</B>", &runs), std::string(100000, 'z'));
  EXPECT_EQ(runs, (std::vector<BoldRun>{{0, 100000}}));
}

TEST(KMsgBoxMarkup, ExpandTextEscapesLeavesBoldTags) {
  EXPECT_EQ(ExpandTextEscapes("<b>A</b><p>B<t>C\\\\n"), "<b>A</b>\r\nB\tC\r\n");
  EXPECT_EQ(ExpandTextEscapes("\\n \\t"), "\\n \\t");  // one backslash is no escape
}

TEST(KMsgBoxMarkup, RunsForSingleCharBreaks) {
  std::vector<BoldRun> runs;
  std::string plain = MarkupToPlain("<<b>CONFIRM</b><P><P>Go <b>on</b>?<P>x<b><p>y</b>", &runs);
  ASSERT_EQ(plain, "CONFIRM\r\n\r\nGo on?\r\nx\r\ny");
  ASSERT_EQ(runs, (std::vector<BoldRun>{{0, 7}, {14, 16}, {20, 23}}));
  EXPECT_EQ(RunsForSingleCharBreaks(plain, runs),
            (std::vector<BoldRun>{{0, 7}, {12, 14}, {17, 19}}));
}

TEST(KMsgBoxMeasure, MeasuredLines) {
  EXPECT_EQ(MeasuredLines(""), (std::vector<std::string>{" "}));
  EXPECT_EQ(MeasuredLines("a\r\n\r\nb\r\n"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(MeasuredLines("a\r\n\r\n"), (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(MeasuredLines("a\nb"), (std::vector<std::string>{"a\nb"}));
}

TEST(KMsgBoxMeasure, TextBlockExtentWrapsAt600) {
  struct Case {
    std::vector<int> widths;
    int width, lines;
  } cases[] = {
      {{1500}, 600, 3},         // 2.5 times the limit: control 610 wide, 3 lines
      {{100, 0, 250}, 260, 3},  // widest + 10
      {{599}, 600, 1},
      {{600}, 600, 2},
      {{1199, 10}, 600, 3},
      {{}, 0, 0},
  };
  for (const Case& c : cases) {
    BoxSize s = TextBlockExtent(c.widths, 13);
    EXPECT_EQ(s.width, c.width);
    EXPECT_EQ(s.height, c.lines * 13);
  }
  EXPECT_EQ(TextBlockExtent({1500}, 13).width + 10, 610);
}

TEST(KMsgBoxMeasure, LineHeight) {
  EXPECT_EQ(BoxLineHeight(13, 0, "Tahoma"), 13);
  EXPECT_EQ(BoxLineHeight(12, 2, "  ms pgothic "), 15);
  EXPECT_EQ(BoxLineHeight(12, 2, "MS Gothic"), 14);
}

TEST(KMsgBoxGeometry, OuterSizeAndPlacement) {
  // Small control: wide margins and the 360-pixel minimum width.
  BoxSize small = BoxOuterSize({60, 13}, 3, 3, 18);
  EXPECT_EQ(small.width, 360);
  EXPECT_EQ(small.height, 13 + 36 + 2 * 45 + 6 + 18);
  BoxSize wide = BoxOuterSize({610, 39}, 4, 4, 19);
  EXPECT_EQ(wide.width, 610 + 54 + 64 + 8);
  EXPECT_EQ(wide.height, 39 + 36 + 64 + 8 + 19);
  BoxSize mid = BoxOuterSize({199, 100}, 0, 0, 0);
  EXPECT_EQ(mid.width, 199 + 54 + 128);

  BoxLayout l = PlaceTextControl({200, 40}, 400, 200);
  EXPECT_EQ(l.ctrl_left, 54 + (400 - 54 - 200) / 2);
  EXPECT_EQ(l.ctrl_top, (200 - 36 - 40) / 2);
  EXPECT_EQ(l.ctrl_height, 200 - l.ctrl_top - 39);

  // Buttons touch each other; the last one starts at CW - 80.
  EXPECT_EQ(ButtonLeft(2, 3, 500), 420);
  EXPECT_EQ(ButtonLeft(1, 3, 500), 350);
  EXPECT_EQ(ButtonLeft(0, 3, 500), 280);
  EXPECT_EQ(ButtonLeft(0, 1, 354), 274);
}

TEST(KMsgBoxButtons, SetsCaptionsAndResults) {
  struct Case {
    uint32_t style;
    std::vector<std::string> captions;
    std::vector<int> results;
  } cases[] = {
      {0x00, {"&OK"}, {1}},
      {0x21, {"&OK", "&Cancel"}, {1, 2}},
      {0x02, {"&Abort", "&Retry", "&Ignore"}, {3, 4, 5}},
      {0x13, {"&Yes", "&No", "&Cancel"}, {6, 7, 2}},
      {0x24, {"&Yes", "&No"}, {6, 7}},
      {0x05, {"&Retry", "&Cancel"}, {4, 2}},
      {0x06, {}, {}},
      {0x0F, {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ButtonCaptions(c.style, DefaultButtonTexts), c.captions) << c.style;
    std::vector<int> results;
    for (const ButtonSpec& b : ButtonSet(c.style)) results.push_back(b.result);
    EXPECT_EQ(results, c.results) << c.style;
  }
  // A short translated list leaves the missing captions empty.
  EXPECT_EQ(ButtonCaptions(0x04, "|&Ok|&Abbrechen|&Ja|"),
            (std::vector<std::string>{"&Ja", ""}));
}

TEST(KMsgBoxButtons, FocusModuloButtonCount) {
  struct Case {
    int index, count, expect;
  } cases[] = {
      {0, 2, 0}, {1, 2, 1}, {2, 2, 0},   // Tab twice on Yes/No: back to Yes
      {-1, 2, 1}, {-1, 3, 2}, {-4, 3, 2},
      {1, 1, 0}, {5, 3, 2}, {0, 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(FocusIndex(c.index, c.count), c.expect) << c.index;
  EXPECT_EQ(InitialFocusIndex(0x100, 1), 0);  // second button asked on an OK-only box
  EXPECT_EQ(InitialFocusIndex(0x104, 2), 1);
  EXPECT_EQ(InitialFocusIndex(0x203, 3), 2);
  EXPECT_EQ(InitialFocusIndex(0x204, 2), 0);
}

TEST(KMsgBoxKeys, Accelerators) {
  const std::vector<std::string> yes_no = {"&Yes", "&No"};
  EXPECT_EQ(ButtonForAltChar(yes_no, 'y'), 0);
  EXPECT_EQ(ButtonForAltChar(yes_no, 'Y'), 0);
  EXPECT_EQ(ButtonForAltChar(yes_no, 'n'), 1);
  EXPECT_EQ(ButtonForAltChar(yes_no, 'x'), -1);
  EXPECT_EQ(ButtonForLetterKey(yes_no, 'Y'), 0);
  EXPECT_EQ(ButtonForLetterKey(yes_no, 'N'), 1);
  EXPECT_EQ(ButtonForLetterKey(yes_no, 'Q'), -1);
  // Numeric pad 1 (0x61) and F9 (0x78) read as 'a' and 'x': not letter keys.
  EXPECT_EQ(ButtonForLetterKey({"&Abort", "&Retry", "&Ignore"}, 0x61), -1);
  EXPECT_EQ(ButtonForLetterKey({"e&xit"}, 0x78), -1);

  // Same letter twice: Alt takes the first button, the plain key the last.
  const std::vector<std::string> twice = {"&Save", "&Skip"};
  EXPECT_EQ(ButtonForAltChar(twice, 's'), 0);
  EXPECT_EQ(ButtonForLetterKey(twice, 'S'), 1);

  EXPECT_EQ(AcceleratorOf("&no"), 'N');
  EXPECT_EQ(AcceleratorOf("Ca&ncel"), 'N');
  EXPECT_EQ(AcceleratorOf("ok"), 'O');
  EXPECT_EQ(AcceleratorOf("x&"), 0);
  EXPECT_EQ(AcceleratorOf(""), 0);
  // Alt reads the caption's second character, whatever its first.
  EXPECT_EQ(ButtonForAltChar({"Ca&ncel"}, 'a'), 0);
  EXPECT_EQ(ButtonForAltChar({""}, 'a'), -1);
}

TEST(KMsgBoxWrappers, HeadingAndStyle) {
  EXPECT_EQ(ComposeBoxText(kMsgModeHeading, "Continue?", "Confirm"),
            "<<b>CONFIRM</b><P><P>Continue?<P>");
  EXPECT_EQ(ComposeBoxText(kMsgModeHeading, "m", "Fehler"), "<<b>Fehler</b><P><P>m<P>");
  EXPECT_EQ(ComposeBoxText(kMsgModeHeading, "m", "confirm"), "<<b>confirm</b><P><P>m<P>");
  // The title is looked for in the list text, not as a whole item.
  const struct {
    const char* title;
    const char* heading;
  } headings[] = {
      {"Error", "ERROR"},        {"Attention", "ATTENTION"},
      {"Err", "ERR"},            {"rror", "RROR"},
      {"Error|Attention", "ERROR|ATTENTION"},
      {"|Confirm|", "|CONFIRM|"}, {"Errors", "Errors"},
      {"error", "error"},        {"Fehler", "Fehler"},
  };
  for (const auto& h : headings)
    EXPECT_EQ(ComposeBoxText(kMsgModeHeading, "m", h.title),
              std::string("<<b>") + h.heading + "</b><P><P>m<P>")
        << h.title;
  EXPECT_EQ(ComposeBoxText(kMsgModePlain, "m", "Error"), "m");
  EXPECT_EQ(ComposeBoxText(kMsgModeNoClose, "m", "Error"), "m");
  EXPECT_EQ(ComposeBoxText(0x10024, "m", "Error"), "m");

  std::vector<BoldRun> runs;
  EXPECT_EQ(MarkupToPlain(ComposeBoxText(0, "Continue?", "Confirm"), &runs),
            "CONFIRM\r\n\r\nContinue?\r\n");

  EXPECT_EQ(ComposeBoxStyle(kMsgModeHeading, 0x24, 0), 0x24u);
  EXPECT_EQ(ComposeBoxStyle(kMsgModeNoClose, 0x24, 0), 0x10000024u);
  EXPECT_EQ(ComposeBoxStyle(kMsgModePlain, 0x30, 177), 0x00180030u);
  EXPECT_EQ(ComposeBoxStyle(0x10024, 0x10, 178), 0x00180010u);
  EXPECT_EQ(ComposeBoxStyle(kMsgModePlain, 0x10, 161), 0x10u);
}

TEST(KMsgBoxWait, StepRule) {
  struct Case {
    int step, duration, expect;
  } cases[] = {
      {0, 100, 10}, {0, 5000, 25}, {0, 5, 1}, {0, 0, 1}, {0, 250, 25}, {0, 249, 24},
      {7, 100, 7}, {-3, 100, 10},
  };
  for (const Case& c : cases) EXPECT_EQ(WaitStep(c.step, c.duration), c.expect) << c.duration;
}

}  // namespace
