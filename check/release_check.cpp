// The release check: the notice fetched, read into the state, shown, and acted on.
#include "check/release_check.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>

#include "check/release_notice.h"
#include "delivery/download_task.h"
#include "delivery/update_status.h"
#include "http/request.h"
#include "platform/convert.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "state/settings.h"
#include "state/state.h"

namespace zemvo {
namespace {

// What one request for the notice gave: the page converted, its fields, and why it is no
// notice (empty for a notice).
struct NoticeTry {
  Text noticeText;
  ReleaseNotice notice;
  Text reason;             // for 标签7, code page 936
  std::string reasonLine;  // for standard error
};

NoticeTry askForNotice(const Text& noticeUrl) {
  NoticeTry got;
  // Every other argument is absent but the failure, so the body limit is the notice's: a
  // longer page reads as none.
  PageFailure failure;
  got.noticeText =
      utf8ToCp936(requestPage(noticeUrl, 0, {}, nullptr, nullptr, nullptr, nullptr, false, nullptr,
                              nullptr, nullptr, kNoticeBodyLimit, &failure, settings().proxy));
  got.notice = parseReleaseNotice(got.noticeText);
  if (got.noticeText.empty()) {
    // The request's own words (refused, no such host, timed out, HTTP 404, ...).
    got.reasonLine = failure.reason.empty() ? std::string("the notice was empty") : failure.reason;
    got.reason = concatText(
        "\xCE\xDE\xB7\xA8\xC8\xA1\xB5\xC3\xB8\xFC\xD0\xC2\xD0\xC5\xCF\xA2\xD2\xB3\xC3\xE6"  // 无法取得更新信息页面
        "\xA3\xBA",                                                                         // ：
        Text(got.reasonLine));
  } else if (!isReleaseNotice(got.notice)) {
    got.reason = Text(
        "\xB2\xBB\xCA\xC7\xB8\xFC\xD0\xC2\xD0\xC5\xCF\xA2\xD2\xB3\xC3\xE6");  // 不是更新信息页面
    got.reasonLine = "the page is not a release notice (no version or no address)";
  }
  return got;
}

// Waits for the interval unless the worker is stopped meanwhile; false on a stop.
bool pauseUnlessStopped(std::chrono::milliseconds interval) {
  std::mutex mutex;
  std::condition_variable changed;
  bool stopped = false;
  platform::StopCallback onStop([&] {
    std::lock_guard<std::mutex> lock(mutex);
    stopped = true;
    changed.notify_all();
  });
  std::unique_lock<std::mutex> lock(mutex);
  changed.wait_for(lock, interval, [&] { return stopped; });
  return !stopped;
}

}  // namespace

ReleaseCheckSettings& releaseCheckSettings() {
  static ReleaseCheckSettings settings;
  return settings;
}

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

  // The requests and the reading run outside any section: a close cuts a request or the
  // wait, and the main thread never waits for more than the commit below.
  const ReleaseCheckSettings settings = releaseCheckSettings();
  NoticeTry got = askForNotice(noticeUrl);
  for (int tried = 1; !got.reason.empty() && tried < settings.tries; ++tried) {
    if (!pauseUnlessStopped(settings.interval)) return;
    got = askForNotice(noticeUrl);
  }
  ReleaseNotice& notice = got.notice;
  const Text versionShown = concatText("\xD0\xC2\xB0\xE6\xA3\xBA", notice.version);  // 新版：
  const Text notesShown = notesForDisplay(notice.notes);
  const ReleaseDecision decision = decideRelease(notice.status, installedVersion, notice.version);
  const std::string releaseVersion(notice.version.view());

  // One commit: after a close nothing of it is written, and the download reads release
  // fields that are already final.
  platform::runUnlessStopped([&] {
    state.noticeText = std::move(got.noticeText);
    state.releaseName = std::move(notice.name);
    state.releaseVersion = std::move(notice.version);
    state.releaseStatus = std::move(notice.status);
    state.releaseAddress = std::move(notice.address);
    state.releaseWebsite = std::move(notice.website);
    state.releaseNotes = std::move(notice.notes);
    platform::setLabelText(platform::Label::newVersion, versionShown);
    showNotes(notesShown);
    if (!got.reason.empty()) {
      // No release could be had: that is no reason to download anything.
      showStage(UpdateStage::checkFailed, got.reason, "no release information: " + got.reasonLine);
      return;
    }
    switch (decision) {
      case ReleaseDecision::suspended:
        showStage(UpdateStage::suspended, Text(kSuspensionMessage), "the software is suspended");
        break;
      case ReleaseDecision::update:
        startUpdateDownload();
        break;
      case ReleaseDecision::nothing:
        showStage(UpdateStage::upToDate, Text(),
                  "nothing to update (version " + releaseVersion + ")");
        break;
    }
  });
}

}  // namespace zemvo
