// The installation record: the INI file "my.q2y" in the "Zemvo" folder of the user's
// documents folder, which the player writes and this program only reads.
//
// onMainWindowCreated runs on the main thread during the window's load; it writes the
// installation fields of UpdaterState before it starts the release-check worker, which
// reads them. documentsFolder and readIniValue may be called from any thread. Nothing here
// reports an error: what cannot be read is the empty Text.
#pragma once

#include "text/text.h"

namespace zemvo {

// Handler of the main window's created event: reads "Exe" and "Ver" of section "Updata"
// into mainExeName and installedVersion, shows "当前：" and the version in 标签4, sets
// noticeUrl and starts the release-check worker (checkThread stays null when it cannot).
void onMainWindowCreated();

// The user's documents folder with a trailing '\', or the empty Text.
Text documentsFolder();

// One value of an INI file, or the empty Text. Leading bytes of value 0x20 or less are
// skipped in each argument; when one of them is then empty the file is not read.
Text readIniValue(const Text& file, const Text& section, const Text& key);

// The release-check worker's routine: runs the release check and ends.
void releaseCheckThread();

}  // namespace zemvo
