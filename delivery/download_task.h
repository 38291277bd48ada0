// The update download: the TaskParam record with the system's defaults and the Download
// handle (made at start-up, released by the exit routine), the start of the task, the
// progress display and the answers to the downloader's events.
//
// Threads: initTaskParam and releaseDownloadObjects run on the main thread (before any other
// thread exists, and while the process ends); startUpdateDownload on the release-check worker,
// inside its commit section; onProgressTimer on the main thread (时钟1's event);
// onDownloadEvent on the download task's own thread. The window's changes go through
// platform/window.h, which accepts them from any thread. A download that cannot start or
// that fails is shown as failed (delivery/update_status.h), with its reason, and the
// display stops; memory is the fatal end.
#pragma once

#include <cstdint>

#include "delivery/hand_over_gate.h"
#include "text/text.h"

namespace zemvo {

// Makes updaterState.taskParam with the default values and updaterState.downloader as a
// handle without a task. A second call replaces both.
void initTaskParam();

// Sets the task's own values (the address and the target in the run directory among them),
// adds the task and starts 时钟1 at 100 ms. When releaseName is not a plain file name
// (platform/file_name.h) or the task cannot be added (an address without a scheme or host), no
// task is added and the download is shown as failed. Reads releaseAddress and releaseName; a
// null address stays null. Called at most once.
void startUpdateDownload();

// floorToInt(done / total * 100.0): 0 while total is 0 (the size is not known yet).
std::int32_t progressPercent(double done, double total);

// 时钟1's event: " 更新进度：N%" in 标签6 and N in 进度条1, each from its own reading of the
// bytes done, while the download runs.
void onProgressTimer();

// The downloader's event routine: sizeKnown sets totalSize; taskOver stops 时钟1 and, after a
// task that produced the file, shows the last percentage and hands over exactly that file,
// still under its temporary name, as the task's outcome names it (unless the program is
// ending, see blockHandOver); after a failed task it shows the task's reason as a failed
// download, and nothing is handed over; targetExists
// answers 2: the hand-over gives a verified download the target's name, replacing the old
// file, or the first free "(N)" name where the old file cannot be replaced. 0 otherwise.
int onDownloadEvent(std::int32_t kind, std::intptr_t subject, std::int32_t value,
                    std::int32_t extra, std::intptr_t task);

// What a finished task hands over to: the whole download under its temporary name and the
// target it is meant to become. handOverDownload of delivery/hand_over.h unless another
// routine is set (the tests record instead); null hands nothing over. Called on the task's
// thread; the hand-over ends the process once the new program runs, and returns otherwise.
using HandOverRoutine = void (*)(const Text& downloaded, const Text& target);
void setHandOverRoutine(HandOverRoutine routine);

// blockHandOver (delivery/hand_over_gate.h) is called when the window closes and by the
// exit routine before the task is stopped: from then on a task that ends hands nothing
// over, and a hand-over that is ending the player is waited for until it has started the
// new program.

// The exit routine's step for the download objects: blocks the hand-over, frees the record's
// Texts and the record, destroys the handle (which stops a held task), waits up to 3 s for
// the task's threads to finish with the file and the network library (never for a thread
// inside kind 4: the hand-over that ends the program runs there) and frees the handle.
// Objects that were never made are skipped.
void releaseDownloadObjects();

}  // namespace zemvo
