// The release check that the worker thread runs: the notice fetched from noticeUrl, its six
// fields into UpdaterState, the new version in 标签5 and the notes in 标签7, then the
// suspension message, the update download, nothing to do, or a failed check.
//
// runReleaseCheck runs on the release-check worker; every write it makes to the window or
// to UpdaterState goes through platform::runUnlessStopped, so that nothing is written once
// the window has closed. It takes its copies of noticeUrl and installedVersion inside such a
// section too: the exit routine frees those fields as soon as the stop has returned, while
// the stopped worker may still be running.
//
// A notice that cannot be fetched, or a page without the notice's version or address (and
// not suspended), is asked for again, up to ReleaseCheckSettings::tries times in all, with
// the interval between; a stop ends the wait at once. When every try failed the check is
// "nothing": 标签6 says that no release information could be had and 标签7 why; no download
// starts (delivery/update_status.h).
#pragma once

#include <chrono>

namespace zemvo {

struct ReleaseCheckSettings {
  int tries = 3;
  std::chrono::milliseconds interval{5000};
};

// The settings runReleaseCheck uses; change them before the worker starts.
ReleaseCheckSettings& releaseCheckSettings();

void runReleaseCheck();

}  // namespace zemvo
