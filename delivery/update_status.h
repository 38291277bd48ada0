// Where the update stands, as the user sees it and as the program's end tells it: the
// status box 标签6, a one-line reason in the notes area 标签7 for a failure, one line on
// standard error for each outcome, and the exit code.
//
// Threads: any thread (the main thread, the release-check worker inside its commit section,
// the download task's thread, the hand-over's); the stage is one atomic value, and the
// window's changes go through platform/window.h, which takes them from any thread. Nothing
// here waits.
#pragma once

#include <string>

#include "text/text.h"

namespace zemvo {

enum class UpdateStage {
  checking,        // the notice is being asked for
  checkFailed,     // no notice could be had: nothing is done (exit 1)
  suspended,       // the software is suspended (exit 0)
  upToDate,        // the installed version is the released one (exit 0)
  downloading,     // the download runs (the progress display shows it)
  downloadFailed,  // the download ended without the whole file (exit 1)
  refused,         // the downloaded file failed its check; nothing was changed (exit 1)
  starting,        // the file is verified and in place; the new program is being started
  startFailed,     // the new program could not be put in place or started (exit 1)
  started,         // the new program runs (exit 0)
};

// The status box's text of a stage (code page 936): the checking, failure and starting
// texts, " 无需更新" for up to date and suspended; the empty Text for downloading and
// started, whose text is the progress display's.
Text stageText(UpdateStage stage);

// Records the stage and shows it: 标签6 gets stageText (unless it is empty), 标签7 the
// reason when one is given. An end stage (every one but checking, downloading and starting)
// writes its line to standard error: "zemvo-updater: " and line. A stage that ends the
// update stays: a later call changes nothing, so a run reports one outcome.
void showStage(UpdateStage stage, const Text& reason = {}, const std::string& line = {});

UpdateStage currentStage();

// The release notes as 标签7 shows them (the release check's), kept for showProgress.
void showNotes(const Text& notes);

// The progress display's texts, only while the stage is downloading: 标签6 gets
// progressText and 进度条1 percent; 标签7 the reason of a download in trouble (retrying)
// when one is given, and the notes again once there is none. Atomic with showStage, so a
// tick of the display that comes late never covers the outcome of the download.
void showProgress(const Text& progressText, int percent, const Text& reason = {});

// The exit code of a run that ends in the stage: 0 when the new program started or there
// was nothing to do (up to date, suspended), 1 when the update did not happen (a failure,
// or the window closed while checking, downloading or starting).
int exitCodeFor(UpdateStage stage);

// The window closed: the run's exit code, after a line on standard error when the update
// was still under way ("closed before the update was done").
int exitCodeAtClose();

// Back to checking, quietly (a new run in the tests).
void resetStage();

}  // namespace zemvo
