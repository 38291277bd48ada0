// Ending the running player by its name, in two steps around the hand-over's wait:
//
//   PlayerEnding ending = endPlayer(updaterState.mainExeName);
//   pauseMilliseconds(500);
//   finishEndingPlayer(ending);
//
// The target: the owner of a top-level window whose title is the name, when that owner's
// executable's file name is the name too; else the first process whose executable's file
// name is the name (ASCII letters without regard to case, two-byte characters as units).
// Any program may title a window so, so a window alone is never enough. At most one
// process; never the updater itself, whose own window or entry does not stop the search.
//   Windows: FindWindowW and GetWindowThreadProcessId, and the Toolhelp snapshot walk
//   (Process32FirstW/NextW; the names converted exactly, an executable whose name code page
//   936 cannot hold is no player);
//   OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION), a creation time
//   before the snapshot (not a process that took a reused id), and TerminateProcess(0) in
//   endPlayer; nothing is left for finishEndingPlayer.
//   Linux: the EWMH client list of the display named by DISPLAY (when there is one), else
//   /proc in ascending id order, only processes of the same user; endPlayer sends SIGTERM
//   (a player may save its state), finishEndingPlayer sends SIGKILL when that same process
//   still runs (a process descriptor, or where the system gives none the process's start
//   time checked before each signal, so a reused id is not hit).
//
// Threads: any thread; a PlayerEnding belongs to the thread that holds it and owns the
// handle it may carry. Failure: an absent or empty name, no target, or a target that
// cannot be opened or ended: nothing is ended, and nothing is reported.
#pragma once

#include <cstdint>

#include "platform/program_name.h"
#include "text/text.h"

namespace zemvo::platform {

class PlayerEnding {
 public:
  PlayerEnding() = default;
  PlayerEnding(PlayerEnding&& other) noexcept;
  PlayerEnding& operator=(PlayerEnding&& other) noexcept;
  PlayerEnding(const PlayerEnding&) = delete;
  PlayerEnding& operator=(const PlayerEnding&) = delete;
  ~PlayerEnding();

  // The process that was asked to end, or 0 when none was.
  std::int64_t processId() const { return processId_; }

 private:
  friend PlayerEnding endPlayer(const Text& name);
  friend void finishEndingPlayer(PlayerEnding& ending);
  std::int64_t processId_ = 0;
  std::intptr_t handle_ = -1;    // Linux: a process descriptor of the target, or -1
  std::uint64_t startTime_ = 0;  // Linux: the target's start time, where no descriptor is had
};

// Finds the player by name and asks it to end (Windows: ends it).
PlayerEnding endPlayer(const Text& name);

// After the wait: Linux ends the same process for good when it still runs; Windows has
// nothing left to do. The ending is spent afterwards.
void finishEndingPlayer(PlayerEnding& ending);

// Sleep on Windows; a monotonic sleep on Linux.
void pauseMilliseconds(unsigned milliseconds);

}  // namespace zemvo::platform
