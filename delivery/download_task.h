// The update download's objects in UpdaterState: the TaskParam record with the system's
// defaults and the Download handle, made at start-up and released by the exit routine.
//
// Both run on the main thread: initTaskParam before any other thread exists, the release
// while the process ends. Nothing fails here apart from memory, which is the fatal end.
#pragma once

namespace zemvo {

// Makes updaterState.taskParam with the default values and updaterState.downloader as a
// handle without a task. A second call replaces both.
void initTaskParam();

// The exit routine's step for the download objects: frees the record's Texts and the
// record, destroys the handle (which stops a held task without waiting for its thread) and
// frees it. Objects that were never made are skipped.
void releaseDownloadObjects();

}  // namespace zemvo
