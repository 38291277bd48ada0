// The hand-over's steps, with the check of the program file given.
#include <atomic>
#include <cstdio>
#include <optional>
#include <string>

#include "delivery/hand_over.h"
#include "delivery/hand_over_gate.h"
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

void report(const std::string& line) { std::fprintf(stderr, "zemvo-updater: %s\n", line.c_str()); }

// Whether the check accepts the open file; a refusal is reported.
bool verified(const platform::ProgramFile& file, const Text& programPath,
              const ProgramCheck& check) {
  const platform::SignatureCheck verdict = check(file);
  if (verdict.verdict == platform::SignatureVerdict::verified) return true;
  const Text& named = file.path().empty() ? programPath : file.path();
  report("not started, " + std::string(named.view()) + ": " +
         (verdict.reason.empty() ? std::string("not verified") : verdict.reason));
  return false;
}

// Step 3 for a verified file; the file is closed by the caller, after the new process exists.
// Once the player is being ended, a close waits until the start is done.
void endPlayerAndStart(const platform::ProgramFile& file) {
  reach(HandOverStep::afterCheck);
  if (!commitHandOver()) {
    report("not started, " + std::string(file.path().view()) + ": the updater is closing");
    return;
  }
  platform::PlayerEnding ending = platform::endPlayer(updaterState.mainExeName);
  reach(HandOverStep::afterEnd);
  platform::pauseMilliseconds(kPlayerEndWait);
  platform::finishEndingPlayer(ending);
  std::string error;
  if (!platform::startProgram(file, handOverCommandLine(file.path()), &error)) report(error);
  finishHandOver();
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
  {
    const platform::ProgramFile file = platform::ProgramFile::open(programPath);
    if (verified(file, programPath, check)) endPlayerAndStart(file);
  }
  platform::endProgram(0);
}

void handOverDownloadCheckedBy(const Text& downloaded, const Text& target,
                               const ProgramCheck& check) {
  reach(HandOverStep::beforeCheck);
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
      report("not started, " + std::string(target.view()) + ": cannot take the target's name");
      file.removeAndClose();
      platform::removeFile(control);
    } else {
      platform::removeFile(control);
      endPlayerAndStart(file);
    }
  }
  platform::endProgram(0);
}

}  // namespace zemvo
