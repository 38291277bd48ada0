// The hidden tool window that owns the main window, so that it gets no taskbar button
// (Windows only). End requests from other threads go to a message-only window of their own
// (lifecycle_windows.cpp), which owns nothing.
//
// Made by platformStartup on the main thread and destroyed by the orderly end; it has no
// title, no size and is never shown. Null before start-up, after the release, or when it
// could not be made.
#pragma once

#include <windows.h>

namespace zemvo::platform {

HWND ownerWindow();

}  // namespace zemvo::platform
