#include "ui/kmsgbox.h"

#include <algorithm>

#include "ui/sub.h"

const char DefaultButtonTexts[] = "|&OK|&Cancel|&Yes|&No|&Abort|&Retry|&Ignore|";
const char DefaultBoxTitles[] = "|Error|Attention|Confirm|";

namespace {

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Position of tag (upper-case ASCII) in text at or after from, ignoring case.
size_t FindNoCase(const std::string& text, const char* tag, size_t from = 0) {
  const size_t n = std::char_traits<char>::length(tag);
  if (text.size() < n) return std::string::npos;
  for (size_t i = from; i + n <= text.size(); ++i) {
    size_t k = 0;
    while (k < n && AsciiUpper(text[i + k]) == tag[k]) ++k;
    if (k == n) return i;
  }
  return std::string::npos;
}

// Replaces every occurrence of tag (any case when no_case) by with.
std::string ReplaceAll(const std::string& text, const char* tag, const char* with, bool no_case) {
  const size_t n = std::char_traits<char>::length(tag);
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t hit = no_case ? FindNoCase(text, tag, i) : text.find(tag, i);
    if (hit == std::string::npos) break;
    out.append(text, i, hit - i);
    out += with;
    i = hit + n;
  }
  out.append(text, i, std::string::npos);
  return out;
}

// The text as a chain of its characters, with the first "<B>" and the first
// "</B>" kept up to date: a tag is unlinked in constant time, and a run edge
// is kept as the character it stands before, so later removals move it
// without touching earlier runs. A removal can only make a new tag across
// its own seam, so after one the first tag is either found a few characters
// before the seam or, when the removal took it, searched from there on;
// each character is searched about once and the markup costs linear time.
class LinkedText {
 public:
  explicit LinkedText(const std::string& text)
      : text_(text), end_(text.size()), next_(end_ + 1), prev_(end_ + 1), alive_(end_, 1) {
    for (size_t i = 0; i <= end_; ++i) {
      next_[i] = i + 1;
      prev_[i] = i == 0 ? kNone : i - 1;
    }
    for (Tracked& t : tracked_) t.first = Search(0, t.tag);
  }

  size_t end() const { return end_; }
  // First "<B>" / "</B>" of the text as it stands (any case); end() when none.
  size_t FirstOpen() const { return tracked_[0].first; }
  size_t FirstClose() const { return tracked_[1].first; }

  // Unlinks len characters from node on; returns the character after them
  // (or the end).
  size_t Remove(size_t node, size_t len) {
    const size_t before = prev_[node];
    size_t after = node;
    for (size_t k = 0; k < len && after != end_; ++k) {
      alive_[after] = 0;
      after = next_[after];
    }
    if (before != kNone) next_[before] = after;
    prev_[after] = before;
    for (Tracked& t : tracked_) {
      // Tags that cross the seam start at most length - 1 characters before it.
      size_t n = after;
      for (size_t k = 1; k < t.length && prev_[n] != kNone; ++k) n = prev_[n];
      if (t.first != end_ && !alive_[t.first]) {
        t.first = Search(n, t.tag);  // nothing before the removed one
      } else {
        for (; n != after && n < t.first; n = next_[n])
          if (TagAt(n, t.tag)) {
            t.first = n;
            break;
          }
      }
    }
    return after;
  }

  // Plain text and, for every character (and the end), the offset in it of
  // the place it stands before.
  std::string Plain(std::vector<size_t>* offset_of) const {
    std::string out;
    out.reserve(end_);
    offset_of->assign(end_ + 1, 0);
    for (size_t i = 0; i < end_; ++i) {
      (*offset_of)[i] = out.size();
      if (alive_[i]) out.push_back(text_[i]);
    }
    (*offset_of)[end_] = out.size();
    return out;
  }

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);
  struct Tracked {
    const char* tag;  // upper case
    size_t length;
    size_t first;
  };

  bool TagAt(size_t node, const char* tag) const {
    for (; *tag; ++tag) {
      if (node == end_ || AsciiUpper(text_[node]) != *tag) return false;
      node = next_[node];
    }
    return true;
  }

  size_t Search(size_t node, const char* tag) const {
    while (node != end_ && !TagAt(node, tag)) node = next_[node];
    return node;
  }

  const std::string& text_;
  size_t end_;
  std::vector<size_t> next_, prev_;
  std::vector<unsigned char> alive_;
  Tracked tracked_[2] = {{"<B>", 3, 0}, {"</B>", 4, 0}};
};

}  // namespace

std::string ExpandTextEscapes(const std::string& text) {
  std::string s = ReplaceAll(text, "\\\\n", "\r\n", false);
  s = ReplaceAll(s, "\\\\t", "\t", false);
  s = ReplaceAll(s, "<P>", "\r\n", true);
  return ReplaceAll(s, "<T>", "\t", true);
}

std::string MarkupToPlain(const std::string& markup, std::vector<BoldRun>* runs) {
  std::string text = ExpandTextEscapes(markup);
  if (text.compare(0, 4, "<<b>") == 0) text.erase(0, 1);
  // Each "<B>" removed pairs with the first "</B>" of the whole text when
  // that one lies behind it. Runs are kept as the characters their edges
  // stand before and turned into offsets once every tag is gone.
  LinkedText chain(text);
  struct Edges {
    size_t start, end;
  };
  std::vector<Edges> edges;
  for (;;) {
    const size_t open = chain.FirstOpen();
    if (open == chain.end()) break;
    const size_t at = chain.Remove(open, 3);
    const size_t close = chain.FirstClose();
    // Characters keep their order: a larger index lies further behind.
    if (close != chain.end() && close >= at) {
      const size_t after = chain.Remove(close, 4);
      if (close != at) edges.push_back({at, after});
    }
  }
  while (chain.FirstClose() != chain.end()) chain.Remove(chain.FirstClose(), 4);
  std::vector<size_t> offset_of;
  std::string plain = chain.Plain(&offset_of);
  runs->reserve(runs->size() + edges.size());
  for (const Edges& e : edges) runs->push_back({offset_of[e.start], offset_of[e.end]});
  return plain;
}

std::vector<BoldRun> RunsForSingleCharBreaks(const std::string& plain,
                                             const std::vector<BoldRun>& runs) {
  // pairs_before[o]: CR LF pairs whose LF lies before offset o.
  std::vector<size_t> pairs_before(plain.size() + 1, 0);
  for (size_t o = 1; o <= plain.size(); ++o) {
    const size_t i = o - 2;  // a pair ending just before o starts at o - 2
    pairs_before[o] =
        pairs_before[o - 1] + (o >= 2 && plain[i] == '\r' && plain[i + 1] == '\n' ? 1 : 0);
  }
  auto shrink = [&](size_t offset) {
    return offset - pairs_before[offset < plain.size() ? offset : plain.size()];
  };
  std::vector<BoldRun> out;
  out.reserve(runs.size());
  for (const BoldRun& r : runs) out.push_back({shrink(r.start), shrink(r.end)});
  return out;
}

std::vector<std::string> MeasuredLines(const std::string& plain) {
  std::vector<std::string> lines;
  if (plain.empty()) {
    lines.push_back(" ");
    return lines;
  }
  size_t begin = 0;
  for (;;) {
    size_t br = plain.find("\r\n", begin);
    if (br == std::string::npos) {
      if (begin < plain.size()) lines.push_back(plain.substr(begin));
      break;
    }
    lines.push_back(plain.substr(begin, br - begin));
    begin = br + 2;
  }
  return lines;
}

int BoxLineHeight(int char_height, int external_leading, const std::string& face_name) {
  int h = char_height + external_leading;
  size_t b = face_name.find_first_not_of(' ');
  size_t e = face_name.find_last_not_of(' ');
  std::string face = b == std::string::npos ? "" : face_name.substr(b, e - b + 1);
  std::transform(face.begin(), face.end(), face.begin(), AsciiUpper);
  if (face == "MS PGOTHIC") ++h;
  return h;
}

BoxSize TextBlockExtent(const std::vector<int>& line_widths, int line_height) {
  BoxSize s;
  for (int cx : line_widths) {
    if (cx < 0) cx = 0;
    s.width = std::max(s.width, cx + 10);
    s.height += (cx / kBoxWrapWidth + 1) * line_height;
  }
  s.width = std::min(s.width, kBoxWrapWidth);
  return s;
}

BoxSize BoxOuterSize(BoxSize ctrl, int frame_cx, int frame_cy, int caption_cy) {
  const int hmargin = ctrl.width < 200 ? 64 : 32;
  const int vmargin = ctrl.height < 39 ? 45 : 32;
  BoxSize box;
  box.width = std::max(360, ctrl.width + kBoxBandWidth + 2 * hmargin + 2 * frame_cx);
  box.height = ctrl.height + 36 + 2 * vmargin + 2 * frame_cy + caption_cy;
  return box;
}

BoxLayout PlaceTextControl(BoxSize ctrl, int client_w, int client_h) {
  BoxLayout l;
  l.ctrl_left = kBoxBandWidth + (client_w - kBoxBandWidth - ctrl.width) / 2;
  l.ctrl_top = (client_h - 36 - ctrl.height) / 2;
  l.ctrl_height = client_h - l.ctrl_top - 39;
  return l;
}

int ButtonLeft(int index, int count, int client_w) {
  return client_w - 80 - (count - 1 - index) * kBoxButtonWidth;
}

std::vector<ButtonSpec> ButtonSet(uint32_t style) {
  switch (style & kBoxButtonMask) {
    case 0: return {{0, kResultOk}};
    case 1: return {{0, kResultOk}, {1, kResultCancel}};
    case 2: return {{4, kResultAbort}, {5, kResultRetry}, {6, kResultIgnore}};
    case 3: return {{2, kResultYes}, {3, kResultNo}, {1, kResultCancel}};
    case 4: return {{2, kResultYes}, {3, kResultNo}};
    case 5: return {{5, kResultRetry}, {1, kResultCancel}};
    default: return {};
  }
}

std::vector<std::string> ButtonCaptions(uint32_t style, const std::string& button_texts) {
  std::vector<std::string> captions;
  for (const ButtonSpec& b : ButtonSet(style))
    captions.push_back(SUB::Item(button_texts, b.caption_item, ""));
  return captions;
}

int FocusIndex(int index, int count) {
  if (count < 1) count = 1;
  int i = index % count;
  return i < 0 ? i + count : i;
}

int InitialFocusIndex(uint32_t style, int count) {
  return FocusIndex(static_cast<int>((style & kBoxFocusMask) >> 8), count);
}

int ButtonForAltChar(const std::vector<std::string>& captions, char ch) {
  const char up = AsciiUpper(ch);
  for (size_t i = 0; i < captions.size(); ++i) {
    const std::string& c = captions[i];
    if (c.size() >= 2 && (c[1] == ch || c[1] == up)) return static_cast<int>(i);
  }
  return -1;
}

char AcceleratorOf(const std::string& caption) {
  if (caption.empty()) return 0;
  size_t amp = caption.find('&');
  if (amp == std::string::npos) return AsciiUpper(caption[0]);
  return amp + 1 < caption.size() ? AsciiUpper(caption[amp + 1]) : 0;
}

int ButtonForLetterKey(const std::vector<std::string>& captions, unsigned virtual_key) {
  // Only the letter keys: numeric-pad and function keys have codes that read
  // as lower-case letters and must not choose a button.
  if (virtual_key < 'A' || virtual_key > 'Z') return -1;
  int found = -1;
  for (size_t i = 0; i < captions.size(); ++i)
    if (AcceleratorOf(captions[i]) == static_cast<char>(virtual_key)) found = static_cast<int>(i);
  return found;
}

std::string ComposeBoxText(uintptr_t mode_or_owner, const std::string& message,
                           const std::string& title) {
  if (mode_or_owner != kMsgModeHeading) return message;
  std::string heading = title;
  // Anywhere in the list text, as the titles are matched against it whole.
  if (std::string(DefaultBoxTitles).find(title) != std::string::npos)
    std::transform(heading.begin(), heading.end(), heading.begin(), AsciiUpper);
  return "<<b>" + heading + "</b><P><P>" + message + "<P>";
}

uint32_t ComposeBoxStyle(uintptr_t mode_or_owner, uint32_t style, int charset) {
  if (mode_or_owner == kMsgModeNoClose) style |= kBoxNoClose;
  if (charset == 177 || charset == 178) style |= kBoxRightAlign | kBoxRtlReading;
  return style;
}

int WaitStep(int step, int duration) {
  if (step > 0) return step;
  return std::clamp(duration / 10, 1, 25);
}
