// The inform window: a downloaded page shown in a resizable window with a
// read-only RichEdit control and, when the offer names a web address, a
// button that opens it in the user's browser.
#pragma once
#include <windows.h>

#include <string>

namespace au {

// Shows body (RichEdit text, typically rich text format) in the window of
// class "KRichEditBox" and returns once it has been closed. With an empty
// body and an address, opens the address at once instead. True when a page
// was shown or the address was opened.
bool ShowInform(HWND owner, const std::string& caption, const std::string& button_text,
                int charset, int point_size, const std::string& font_name, bool right_to_left,
                int height, int width, const std::string& address, const std::string& body);

}  // namespace au
