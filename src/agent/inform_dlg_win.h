// The inform window: a downloaded page shown in a resizable window with a
// read-only RichEdit control and, when the offer names a web address, a
// button that opens it in the user's browser.
#pragma once
#include <windows.h>

#include <string>

#include "agent/inform_dlg.h"

namespace au {

constexpr const char* kInformWindowClass = "KRichEditBox";

// Shows body (RichEdit text, typically rich text format) in the window of
// class "KRichEditBox" and returns once it has been closed. With an empty
// body and an address, opens the address at once instead. True when a page
// was shown or the address was opened.
//
// Only web addresses reach the shell (IsWebAddress): another address is
// traced and treated as none, so an empty body with it returns false and a
// page with it is shown without a button. Width and height are brought into
// kInformMinSize..kInformMaxSize. One window at a time: a call made while a
// page is up (from a message its loop dispatched) returns false. A quit
// request that arrives while the page is up closes it and stays queued for
// the caller's loop.
bool ShowInform(HWND owner, const std::string& caption, const std::string& button_text,
                int charset, int point_size, const std::string& font_name, bool right_to_left,
                int height, int width, const std::string& address, const std::string& body);

// Hands an address to the user's browser; true when it was taken. Called
// only with addresses that passed IsWebAddress.
using InformOpener = bool (*)(const std::string& address);

// The system's opener: the shell's default verb, no parameters, show command
// 5, owner the desktop window. True when the shell reports success.
bool OpenWithShell(const std::string& address);

// Replaces the opener used by ShowInform and the button (tests); null
// restores OpenWithShell. Returns the opener that was in use.
InformOpener SetInformOpener(InformOpener opener);

}  // namespace au
