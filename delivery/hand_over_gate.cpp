/*
 * Three flags and a counter, all touched under one mutex, settle whether a hand-over goes on or
 * the program's end wins. Whichever of commitHandOver and blockHandOver takes the mutex first
 * decides: after a block the commit returns false, after a commit the block sleeps until
 * finishHandOver clears the flag and wakes it.
 */
#include "delivery/hand_over_gate.h"

#include <condition_variable>
#include <mutex>

namespace zemvo {
namespace {

std::mutex gGateMutex;
std::condition_variable gGateChanged;
bool gBlocked = false;
bool gBegun = false;
bool gCommitted = false;  // between commitHandOver and finishHandOver
int gWaitingBlocks = 0;

}  // namespace

bool beginHandOver() {
  std::lock_guard<std::mutex> lock(gGateMutex);
  if (gBlocked || gBegun) return false;
  gBegun = true;
  return true;
}

bool commitHandOver() {
  std::lock_guard<std::mutex> lock(gGateMutex);
  if (gBlocked) return false;
  gCommitted = true;
  return true;
}

void finishHandOver() {
  std::lock_guard<std::mutex> lock(gGateMutex);
  gCommitted = false;
  gGateChanged.notify_all();
}

void blockHandOver() {
  std::unique_lock<std::mutex> lock(gGateMutex);
  gBlocked = true;
  // Counted before the wait gives up the mutex, so blockWaitsForHandOver can see this block while
  // it sleeps.
  ++gWaitingBlocks;
  gGateChanged.notify_all();
  // The hand-over ends the player and starts the program without the main thread, so this
  // wait, on the main thread, ends.
  gGateChanged.wait(lock, [] { return !gCommitted; });
  --gWaitingBlocks;
}

bool whileHandOverOpen(const std::function<void()>& f) {
  // f runs with the mutex held and must not call back into the gate: std::mutex is not recursive.
  std::lock_guard<std::mutex> lock(gGateMutex);
  if (gBlocked) return false;
  f();
  return true;
}

bool handOverBlocked() {
  std::lock_guard<std::mutex> lock(gGateMutex);
  return gBlocked;
}

bool blockWaitsForHandOver() {
  std::lock_guard<std::mutex> lock(gGateMutex);
  return gCommitted && gWaitingBlocks > 0;
}

void resetHandOverGate() {
  std::lock_guard<std::mutex> lock(gGateMutex);
  gBlocked = false;
  gBegun = false;
  gCommitted = false;
}

}  // namespace zemvo
