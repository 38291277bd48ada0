// The hand-over's steps, with the check of the program file given.
#include <atomic>
#include <optional>
#include <string>

#include "delivery/hand_over.h"
#include "delivery/hand_over_gate.h"
#include "delivery/update_status.h"
#include "downloader/target_file.h"
#include "platform/file_writer.h"
#include "platform/lifecycle.h"
#include "platform/process.h"
#include "platform/system.h"
#include "state/state.h"

namespace zemvo {
namespace {

constexpr unsigned kPlayerEndWait = 500;  // milliseconds

std::atomic<HandOverStepHook> gStepHook{nullptr};

void reach(HandOverStep step) {
  if (HandOverStepHook hook = gStepHook.load()) hook(step);
}

// 标签7's reason for a refused file, code page 936 (a file that cannot be read when the
// verdict has none of its own), and that nothing was changed.
struct RefusalText {
  platform::SignatureVerdict verdict;
  const char* shown;
};
constexpr RefusalText kRefusalTexts[] = {
    {platform::SignatureVerdict::unreadable,
     "\xB2\xBB\xCA\xC7\xBF\xC9\xB6\xC1\xB5\xC4\xB3\xCC\xD0\xF2\xCE\xC4\xBC\xFE"},  // 不是可读的程序文件
    {platform::SignatureVerdict::noSignature,
     "\xCE\xC4\xBC\xFE\xC3\xBB\xD3\xD0\xCA\xFD\xD7\xD6\xC7\xA9\xC3\xFB"},  // 文件没有数字签名
    {platform::SignatureVerdict::badSignature,
     "\xCE\xC4\xBC\xFE\xD2\xD1\xCB\xF0\xBB\xB5\xBB\xF2\xB1\xBB\xB8\xC4\xB6\xAF"},  // 文件已损坏或被改动
    {platform::SignatureVerdict::untrustedChain,
     "\xC7\xA9\xC3\xFB\xD6\xA4\xCA\xE9\xB2\xBB\xCA\xDC\xD0\xC5\xC8\xCE"},  // 签名证书不受信任
    {platform::SignatureVerdict::notCodeSigning,
     "\xC7\xA9\xC3\xFB\xD6\xA4\xCA\xE9\xB2\xBB\xC4\xDC\xD3\xC3"  // 签名证书不能用
     "\xD3\xDA\xB4\xFA\xC2\xEB\xC7\xA9\xC3\xFB"},                // 于代码签名
    {platform::SignatureVerdict::otherPublisher,
     "\xC7\xA9\xC3\xFB\xD5\xDF\xB2\xBB\xCA\xC7"                    // 签名者不是
     "\xB1\xBE\xC8\xED\xBC\xFE\xB5\xC4\xB7\xA2\xB2\xBC\xD5\xDF"},  // 本软件的发布者
    {platform::SignatureVerdict::expired,
     "\xC7\xA9\xC3\xFB\xD6\xA4\xCA\xE9\xD2\xD1\xB9\xFD\xC6\xDA"},  // 签名证书已过期
    {platform::SignatureVerdict::otherVersion,
     "\xB0\xE6\xB1\xBE\xD3\xEB\xB8\xFC\xD0\xC2\xCD\xA8\xD6\xAA\xB2\xBB\xB7\xFB"},  // 版本与更新通知不符
};

Text refusalShown(platform::SignatureVerdict verdict) {
  const char* why = kRefusalTexts[0].shown;
  for (const RefusalText& text : kRefusalTexts)
    if (text.verdict == verdict) why = text.shown;
  return concatText(why, "\r\n",
                    "\xD2\xD1\xB1\xA3\xC1\xF4\xD4\xAD\xD3\xD0\xB0\xE6\xB1\xBE");  // 已保留原有版本
}

// Whether the check accepts the open file; a refusal is shown.
bool verified(const platform::ProgramFile& file, const Text& programPath,
              const ProgramCheck& check) {
  const platform::SignatureCheck verdict = check(file);
  if (verdict.verdict == platform::SignatureVerdict::verified) return true;
  const Text& named = file.path().empty() ? programPath : file.path();
  showStage(UpdateStage::refused, refusalShown(verdict.verdict),
            "not started, " + platform::pathForPeople(named) + ": " +
                (verdict.reason.empty() ? std::string("not verified") : verdict.reason));
  return false;
}

// Step 3 for a verified file; the file is closed by the caller, after the new process exists.
// Once the player is being ended, a close waits until the start is done. Whether the new
// program was started.
bool endPlayerAndStart(const platform::ProgramFile& file) {
  showStage(UpdateStage::starting);
  reach(HandOverStep::afterCheck);
  if (!commitHandOver()) return false;  // the updater is closing
  platform::PlayerEnding ending = platform::endPlayer(updaterState.mainExeName);
  reach(HandOverStep::afterEnd);
  platform::pauseMilliseconds(kPlayerEndWait);
  platform::finishEndingPlayer(ending);
  std::string error;
  const bool started = platform::startProgram(file, handOverCommandLine(file.path()), &error);
  if (started) {
    showStage(UpdateStage::started, Text(), "started " + platform::pathForPeople(file.path()));
  } else {
    showStage(UpdateStage::startFailed, Text(error), error);
  }
  finishHandOver();
  return started;
}

// A verified download takes the target's name, or the first free "(N)" name when an older
// file there cannot be replaced.
bool placeDownload(platform::ProgramFile& file, const Text& target) {
  if (file.placeAs(target)) return true;
  if (platform::pathKind(target) != platform::PathKind::file) return false;
  const std::optional<Text> free = downloader::firstFreeNameOnDisk(target);
  return free && file.placeAs(*free);
}

}  // namespace

Text handOverProgramPath() {
  return concatText(platform::programFolder(), "\\", updaterState.releaseName);
}

Text handOverCommandLine(const Text& programPath) { return concatText("\"", programPath, "\""); }

void setHandOverStepHook(HandOverStepHook hook) { gStepHook.store(hook); }

void handOverCheckedBy(const Text& programPath, const ProgramCheck& check) {
  reach(HandOverStep::beforeCheck);
  bool started = false;
  {
    const platform::ProgramFile file = platform::ProgramFile::open(programPath);
    started = verified(file, programPath, check) && endPlayerAndStart(file);
  }
  if (started) platform::endProgram(0);
}

void handOverDownloadCheckedBy(const Text& downloaded, const Text& target,
                               const ProgramCheck& check) {
  reach(HandOverStep::beforeCheck);
  bool started = false;
  {
    // The download's control file stays until the download has its name or was refused: a
    // kill during the check leaves a whole download that the next run need not fetch again.
    const Text control = concatText(downloaded, ".ctl");
    platform::ProgramFile file = platform::ProgramFile::openDownloaded(downloaded);
    if (!verified(file, downloaded, check)) {
      // Unchecked bytes never keep a name in the run directory. A file that could not even
      // be opened (held by another updater, refused a read lease, not this user's own) is
      // left as it is: it may not be this updater's to remove.
      if (file.isOpen()) {
        file.removeAndClose();
        platform::removeFile(control);
      }
    } else if (!placeDownload(file, target)) {
      showStage(
          UpdateStage::startFailed,
          Text("\xCE\xDE\xB7\xA8\xCC\xE6\xBB\xBB"                    // 无法替换
               "\xD4\xAD\xD3\xD0\xB3\xCC\xD0\xF2\xCE\xC4\xBC\xFE"),  // 原有程序文件
          "not started, " + platform::pathForPeople(target) + ": cannot take the target's name");
      file.removeAndClose();
      platform::removeFile(control);
    } else {
      platform::removeFile(control);
      started = endPlayerAndStart(file);
    }
  }
  if (started) platform::endProgram(0);
}

}  // namespace zemvo
