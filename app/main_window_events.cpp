// The created event's wiring: the record into the state, the label, the worker.
#include "app/main_window_events.h"

#include <utility>

#include "check/installation_record.h"
#include "check/release_check.h"
#include "delivery/update_status.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "state/settings.h"
#include "state/state.h"

namespace zemvo {

void onMainWindowCreated() {
  UpdaterState& state = updaterState;
  InstallationRecord record = readInstallationRecord();
  state.configPath = std::move(record.configPath);
  state.mainExeName = std::move(record.mainExeName);
  state.installedVersion = std::move(record.installedVersion);
  platform::setLabelText(platform::Label::installedVersion,
                         concatText("\xB5\xB1\xC7\xB0\xA3\xBA",  // 当前：
                                    state.installedVersion));
  // Before the window is shown: nothing is known yet, so 标签6 never says there is nothing
  // to update before the notice has said so.
  showStage(UpdateStage::checking);
  state.noticeUrl = settings().noticeUrl;
  state.checkThread = platform::startThread(releaseCheckThread);
}

// No stop check is needed here, since runReleaseCheck makes its own.
void releaseCheckThread() { runReleaseCheck(); }

}  // namespace zemvo
