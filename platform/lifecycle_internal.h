// What the portable process-life code needs from each platform's side.
#pragma once

#include "text/text.h"

namespace zemvo::platform {

// Shows the fatal message with an error icon: a dialog where there is a display, else
// standard error. Returns when the user has dismissed it.
void showFatalMessage(const Text& message);

// Ends the process at once with exitCode (no exit routine, no static destructors).
[[noreturn]] void exitProcessNow(int exitCode);

// True once the orderly end (or the fatal end) has begun.
bool orderlyEndUnderWay();

}  // namespace zemvo::platform
