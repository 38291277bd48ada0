// The release check: the notice fetched, read into the state, shown, and acted on.
#include "check/release_check.h"

#include <utility>

#include "check/release_notice.h"
#include "delivery/download_task.h"
#include "http/request.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "state/settings.h"
#include "state/state.h"
#include "text/convert.h"

namespace zemvo {

void runReleaseCheck() {
  UpdaterState& state = updaterState;
  Text noticeUrl;
  Text installedVersion;
  if (!platform::runUnlessStopped([&] {
        noticeUrl = state.noticeUrl;
        installedVersion = state.installedVersion;
      })) {
    return;
  }

  // The request and the reading run outside any section: a close cuts the request, and the
  // main thread never waits for more than the commit below. Every other argument is absent,
  // so the body limit is the notice's: a longer page reads as none. The proxy is the setting's.
  Text noticeText =
      utf8ToGbk(requestPage(noticeUrl, 0, {}, nullptr, nullptr, nullptr, nullptr, false, nullptr,
                            nullptr, nullptr, kNoticeBodyLimit, settings().proxy));
  ReleaseNotice notice = parseReleaseNotice(noticeText);
  const Text versionShown = concatText("\xD0\xC2\xB0\xE6\xA3\xBA", notice.version);  // 新版：
  const Text notesShown = notesForDisplay(notice.notes);
  const ReleaseDecision decision = decideRelease(notice.status, installedVersion, notice.version);

  // One commit: after a close nothing of it is written, and the download reads release
  // fields that are already final.
  platform::runUnlessStopped([&] {
    state.noticeText = std::move(noticeText);
    state.releaseName = std::move(notice.name);
    state.releaseVersion = std::move(notice.version);
    state.releaseStatus = std::move(notice.status);
    state.releaseAddress = std::move(notice.address);
    state.releaseWebsite = std::move(notice.website);
    state.releaseNotes = std::move(notice.notes);
    platform::setLabelText(platform::Label::标签5, versionShown);
    platform::setLabelText(platform::Label::标签7, notesShown);
    switch (decision) {
      case ReleaseDecision::suspended:
        platform::setLabelText(platform::Label::标签7, kSuspensionMessage);
        break;
      case ReleaseDecision::update:
        startUpdateDownload();
        break;
      case ReleaseDecision::nothing:
        break;
    }
  });
}

}  // namespace zemvo
