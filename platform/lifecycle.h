// The life of the process: platform start-up, the exit routine, the orderly end and the
// fatal end.
//
// Threads: platformStartup, runOrderlyEnd and the exit-routine registration run on the main
// thread; endProgram and fatalError may be called from any thread and never return.
#pragma once

#include "text/text.h"

namespace zemvo::platform {

// First thing on the main thread: the working directory becomes the folder of the program
// file, the receiver of end requests from other threads is made, and the main thread's
// identity is recorded.
void platformStartup();
// True on the thread that called platformStartup.
bool onMainThread();

using ExitRoutine = void (*)();
// The routine the orderly end calls once; registering again replaces it.
void registerExitRoutine(ExitRoutine routine);
void unregisterExitRoutine();

// Something the orderly end releases after the exit routine (a library bound by name, the
// end-request receiver). Safe from any thread; released in reverse order of registration.
void atPlatformRelease(void (*release)());

// The orderly end, main thread only, at most once per process (later calls do nothing):
// the exit routine is called and unregistered, then everything registered with
// atPlatformRelease is released. While a fatal end runs on another thread, this never
// returns: that end finishes the process with -1.
void runOrderlyEnd();

// Ends the program in order with exitCode; the one way out of a started program. On the
// main thread: the orderly end, then the process ends at once (no static destructors, no
// libraries' exit clean-up, which would run under threads still alive). On another thread:
// the request is carried to the main thread, which does the same; the calling thread waits
// and never continues. A request made before platformStartup has made the receiver waits
// for it; one made while an end is under way (orderly or fatal) is left to that end; one
// made after the receiver's release (the orderly end has run) ends the process at once
// with exitCode. Never from inside a worker's commit section (the exit routine stops it).
[[noreturn]] void endProgram(int exitCode);

// The fatal end: shows message with an error icon (a dialog where there is a display, else
// standard error), unregisters the exit routine without calling it, releases the platform
// and exits with code -1.
[[noreturn]] void fatalError(const Text& message);

}  // namespace zemvo::platform
