// What the Windows window hands to DrawTextW for a label, for the window's tests (Windows
// only): the part of the label's text that can show, in UTF-16.
//
// Main thread only; empty without a window. The label itself still holds the whole text
// (shownLabelText).
#pragma once

#include <string>

#include "platform/window.h"

namespace zemvo::platform {

std::u16string drawnLabelText(Label label);

}  // namespace zemvo::platform
