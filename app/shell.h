// The application shell: the start-up sequence, the exit routine, the handler of the
// window's will-be-destroyed event and the orderly end.
//
// programEntry, startupRoutine, releaseState and onMainWindowClosing run on the main thread;
// endProgram may be called from any thread. Failures are fatal ends (exit code -1) or have
// no effect; nothing is reported otherwise.
#pragma once

#include "platform/lifecycle.h"

namespace zemvo {

// The start-up sequence and the message loop; when the loop has ended (the window was
// closed) returns the run's exit code (delivery/update_status.h: 0 when there was nothing
// to do, 1 when the update did not happen); the end follows in runUpdater.
int programEntry();

// A start-up hook that does nothing; returns 0.
int startupRoutine();

// The exit routine: stops the release-check worker (stopThread on checkThread, so from here
// on it writes nothing, whatever the order of events that led to the end), then frees
// UpdaterState's Texts and the download objects. checkThread itself is not changed. Safe on
// a state that was never filled.
void releaseState();

// Handler of the main window's will-be-destroyed event: a download that ends from now on
// hands nothing over, and the release-check worker is stopped; from its return the worker
// writes nothing more. No effect on a worker that is not there.
void onMainWindowClosing();

// Ends the program in order with exitCode, from any thread; never returns. Not from inside
// a commit section of a worker (platform/thread.h): the exit routine stops that worker.
[[noreturn]] inline void endProgram(int exitCode) { platform::endProgram(exitCode); }

// The fatal end: shows message (code page 936) with an error icon, does not run the exit
// routine, exit code -1; from any thread, never returns.
[[noreturn]] inline void fatalError(const Text& message) { platform::fatalError(message); }

// The whole program: reads the command line, runs programEntry, then ends as endProgram
// does (the orderly end, then the process ends at once with programEntry's result), so
// it does not return once the window has run. For --help, --version and a command line
// it rejects it returns the process's exit code (0, 0, 2), with no thread started.
int runUpdater(int argc, const char* const* argv);

}  // namespace zemvo
