// The release check that the worker thread runs: the notice fetched from noticeUrl, its six
// fields into UpdaterState, the new version in 标签5 and the notes in 标签7, then the
// suspension message, the update download, or nothing.
//
// runReleaseCheck runs on the release-check worker; every write it makes to the window or
// to UpdaterState goes through platform::runUnlessStopped, so that nothing is written once
// the window has closed. It takes its copies of noticeUrl and installedVersion inside such a
// section too: the exit routine frees those fields as soon as the stop has returned, while
// the stopped worker may still be running. It reports nothing: a notice that cannot be
// fetched reads as a page without any field.
#pragma once

namespace zemvo {

void runReleaseCheck();

}  // namespace zemvo
