// The painting of the Windows window: its seven labels back to front and the close mark,
// with DEFAULT_GUI_FONT (at the layout's height) and DrawTextW, into a memory bitmap copied
// to the screen at once; and the part of a label's text that DrawTextW is handed.
//
// Threads: the window's main thread only. The window owns the layout, the font and the
// labels' converted texts; these functions only read them for one painting or one change.
#pragma once

#include <windows.h>

#include <string>

#include "platform/window_changes.h"
#include "platform/windows/window_layout_windows.h"
#include "text/text.h"

namespace zemvo::platform::window_detail {

// What DrawTextW is handed of a label's text: the text in UTF-16, a one-line label's without
// its line breaks, cut to the part that can show.
std::u16string displayText(Label label, const Text& text);

// The label's rectangle in the client area at the layout's DPI.
RECT labelRect(const ScaledLayout& layout, Label label);

// Answers WM_PAINT: every label with its text from texts (one per label, as displayText made
// them), then the close mark.
void paintMainWindow(HWND window, const ScaledLayout& layout, HGDIOBJ font,
                     const std::u16string (&texts)[kLabelCount]);

}  // namespace zemvo::platform::window_detail
