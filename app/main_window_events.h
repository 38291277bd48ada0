// The main window's events as the updater answers them, and the worker they start.
//
// onMainWindowCreated runs on the main thread during the window's load: it writes the
// installation fields of UpdaterState before it starts the release-check worker, which
// reads them. releaseCheckThread is that worker's routine.
#pragma once

namespace zemvo {

// Handler of the main window's created event: reads the installation record into
// configPath, mainExeName and installedVersion, shows "当前：" and the version in 标签4 and
// the checking state in 标签6, sets noticeUrl and starts the release-check worker
// (checkThread stays null when it cannot).
void onMainWindowCreated();

// The release-check worker's routine: runs the release check and ends.
void releaseCheckThread();

}  // namespace zemvo
