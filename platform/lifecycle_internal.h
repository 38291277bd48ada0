// What the portable process-life code and each platform's side need from one another.
// Main thread unless said otherwise.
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

// Makes a failed allocation the fatal end (std::set_new_handler), with a reserve that is
// given back first so that the message can still be shown. Called by platformStartup.
void installOutOfMemoryHandler();

}  // namespace zemvo::platform
