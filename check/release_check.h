// The release check that the worker thread runs.
//
// runReleaseCheck runs on the release-check worker; every write it makes to the window or
// to UpdaterState goes through platform::runUnlessStopped, so that nothing is written once
// the window has closed. It takes its copies of noticeUrl and installedVersion inside such a
// section too: the exit routine frees those fields as soon as the stop has returned, while
// the stopped worker may still be running. It reports nothing.
#pragma once

namespace zemvo {

// Placeholder: the release check (fetching the notice, showing the new version and notes,
// starting the download) is not built yet; for now the worker ends at once.
void runReleaseCheck();

}  // namespace zemvo
