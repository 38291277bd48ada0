// The hidden tool window that receives end requests from other threads (Windows only).
//
// Made by platformStartup on the main thread and destroyed by the orderly end; it has no
// title, no size and is never shown. The main window uses it as its owner so that it gets
// no taskbar button. Null before start-up, after the release, or when it could not be made.
#pragma once

#include <windows.h>

namespace zemvo::platform {

HWND endRequestWindow();

}  // namespace zemvo::platform
