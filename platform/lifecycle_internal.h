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

// What start-up has made of the receiver of end requests from other threads.
enum class EndReceiver {
  notYet,    // start-up has not made it yet
  alive,     // requests can be handed to it
  none,      // start-up could not make it
  released,  // the orderly end (or the fatal end) has released it
};
// Set by the platform's start-up and release of the receiver.
void setEndReceiver(EndReceiver state);

// For endProgram on a thread other than the main one, before it hands its request over.
// Waits while start-up has not yet made the receiver, so that an early request is carried
// out like any other, with the exit routine. Returns true when the receiver is alive (the
// caller hands the request to it) and false when it has been released (the orderly end has
// already run; the caller ends the process at once). Never returns while a fatal end is
// under way, or when start-up could not make the receiver: then the end under way, or the
// main thread's own end when the window closes, finishes the process.
bool awaitEndReceiver();

// Hands an end request to the live receiver (endProgram, on a thread other than the main
// one, once awaitEndReceiver said it is alive): the receiver's thread runs the orderly end
// with the code, and this thread waits for the process to go. A receiver released
// meanwhile ends the process here.
[[noreturn]] void sendEndRequest(int exitCode);

// The fatal end's message at start-up when the program's folder cannot be named in code page
// 936 (a character outside it, such as a Hangul letter): the updater would otherwise download
// into, and start from, a folder it cannot name, so it refuses to run there.
inline constexpr char kProgramFolderUnnamed[] =
    "\xB3\xCC\xD0\xF2\xCB\xF9\xD4\xDA"                           // 程序所在
    "\xCE\xC4\xBC\xFE\xBC\xD0\xB5\xC4"                           // 文件夹的
    "\xC2\xB7\xBE\xB6\xBA\xAC\xD3\xD0"                           // 路径含有
    "\xB4\xFA\xC2\xEB\xD2\xB3 936 "                              // 代码页 936
    "\xCE\xDE\xB7\xA8\xB1\xED\xCA\xBE\xB5\xC4\xD7\xD6\xB7\xFB";  // 无法表示的字符

// The exit code of the end under way, noted by whoever begins it with a code (endProgram on
// the main thread, the receiver of a request); a request that finds the receiver released
// ends the process with that code, not its own, when one was noted: the end under way
// decides the process's code, whichever thread gets to end the process first.
void noteEndCode(int exitCode);
int endCodeOr(int exitCode);

// Blocks the calling thread until the process is gone.
[[noreturn]] void waitForTheEnd();

// Makes a failed allocation the fatal end (std::set_new_handler), with a reserve that is
// given back first so that the message can still be shown. Called by platformStartup.
void installOutOfMemoryHandler();
// Frees that reserve; true for the one call that freed it, false once it is gone. Any
// thread: threads that fail to allocate at the same moment free it once.
bool giveBackReserve();

}  // namespace zemvo::platform
