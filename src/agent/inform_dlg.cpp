/*
 * Portable helpers for the inform window: layout from the client size, size clamping, centring and
 * font choice. IsWebAddress decides which addresses may reach the shell. PlanInform trims the
 * address, runs it through that check and combines it with the page body into one action.
 * TraceableAddress formats a refused address for the trace.
 */
#include "agent/inform_dlg.h"

#include <cstdint>

#include "sys/files.h"

namespace au {

namespace {

int NotBelowZero(int v) { return v < 0 ? 0 : v; }

// Only s is case-folded, and only for ASCII, so the prefix must be given in lower case; returns
// false when s ends before the prefix.
bool StartsWithNoCase(const std::string& s, const char* prefix) {
  size_t i = 0;
  for (; prefix[i]; ++i) {
    if (i >= s.size()) return false;
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

constexpr size_t kTraceAddressLimit = 200;

}  // namespace

InformLayout InformLayoutFor(int client_width, int client_height, bool has_bar) {
  InformLayout l;
  l.has_bar = has_bar;
  l.text.x = kInformTextLeft;
  l.text.y = 0;
  l.text.width = NotBelowZero(client_width - kInformTextLeft);
  // With a bar, its 43 pixels come off the bottom: a 326-high client leaves a 283-high page.
  l.text.height = NotBelowZero(has_bar ? client_height - kInformBarHeight : client_height);
  if (!has_bar) return l;
  l.separator_y = client_height - kInformBarHeight;
  l.bar_top = client_height - kInformBarHeight + 1;
  // Integer division rounds toward zero, so a 161-wide client puts the button at 0, and a client
  // narrower than 160 gives a negative x.
  l.button.x = (client_width - kInformButtonWidth) / 2;
  l.button.y = client_height - kInformButtonRise;
  l.button.width = kInformButtonWidth;
  l.button.height = kInformButtonHeight;
  return l;
}

int InformWindowSize(int requested) {
  if (requested < kInformMinSize) return kInformMinSize;
  if (requested > kInformMaxSize) return kInformMaxSize;
  return requested;
}

int CentredOrigin(int screen_extent, int window_extent) {
  // In 64 bits: the difference of two ints may not fit in one.
  return static_cast<int>((static_cast<int64_t>(screen_extent) - window_extent) / 2);
}

std::string PageFontFace(const std::string& msgbox_font_name) {
  if (!msgbox_font_name.empty() && msgbox_font_name != "Tahoma") return msgbox_font_name;
  return "Verdana";
}

int ButtonFontHeight(int point_size, int pixels_per_inch) {
  if (pixels_per_inch == 0) return 0;
  const int64_t product = static_cast<int64_t>(point_size) * pixels_per_inch;
  const int64_t half = 36;
  // Adding or subtracting 36, half of 72, before dividing rounds halves away from zero: 3 pt at 12
  // dpi gives 36, and (36 + 36) / 72 = 1.
  int64_t rounded = product >= 0 ? (product + half) / 72 : (product - half) / 72;
  // Only absurd point sizes get here; keep the result an int.
  if (rounded > INT32_MAX) rounded = INT32_MAX;
  // Clamping to -INT32_MAX rather than INT32_MIN keeps the negation below in range.
  if (rounded < -INT32_MAX) rounded = -INT32_MAX;
  return static_cast<int>(-rounded);
}

bool IsWebAddress(const std::string& address) {
  size_t scheme = 0;
  if (StartsWithNoCase(address, "http://"))
    scheme = 7;
  else if (StartsWithNoCase(address, "https://"))
    scheme = 8;
  else
    return false;
  if (address.size() <= scheme) return false;
  for (char ch : address) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c <= 32 || c == 127 || c == '"') return false;
  }
  return true;
}

InformPlan PlanInform(const std::string& address, const std::string& body) {
  InformPlan plan;
  const std::string trimmed = files::TrimText(address);
  if (!trimmed.empty()) {
    if (IsWebAddress(trimmed))
      plan.address = trimmed;
    else {
      plan.refused = true;
      plan.refused_address = trimmed;
    }
  }
  if (!body.empty())
    plan.action = InformAction::kShowPage;
  else if (!plan.address.empty())
    plan.action = InformAction::kOpenAddress;
  return plan;
}

std::string TraceableAddress(const std::string& address) {
  std::string out = address.substr(0, kTraceAddressLimit);
  for (char& ch : out) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 32 || c == 127) ch = '?';
  }
  if (address.size() > kTraceAddressLimit) out += "...";
  return out;
}

}  // namespace au
