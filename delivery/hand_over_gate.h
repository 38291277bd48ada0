// The gate between the hand-over and the program's end (the window's close, an end request,
// the exit routine). A close before the hand-over has begun to end the player gives the
// hand-over up: nothing is ended and nothing started. From the moment the player is being
// ended, the hand-over runs to its end (the new program started, or its start failed) before
// a close lets the process end: the user is never left with the player ended and nothing
// started.
//
// Threads: beginHandOver on the download task's thread; commitHandOver and finishHandOver on
// the hand-over's; blockHandOver on the main thread (the close, the exit routine) or any
// other; the queries from any thread. One mutex and a condition variable.
#pragma once

#include <functional>

namespace zemvo {

// The task's last event: true once, while the gate is open; false after a block or a
// hand-over already begun.
bool beginHandOver();
// Before the player is ended: false when a block came first (the hand-over then ends nothing
// and starts nothing); from a true result on, blockHandOver waits for finishHandOver.
bool commitHandOver();
// After the new program's start (or its failure): lets a waiting block return.
void finishHandOver();
// From now on no hand-over begins or commits; a committed one is waited for.
void blockHandOver();
// Runs f under the gate's lock unless a block came first (the exit routine frees the
// download objects only after its block, so f may read them); whether it ran.
bool whileHandOverOpen(const std::function<void()>& f);
// Whether a block was asked for; whether a block is waiting for a committed hand-over.
bool handOverBlocked();
bool blockWaitsForHandOver();
// Opens the gate again (the download objects made anew).
void resetHandOverGate();

}  // namespace zemvo
