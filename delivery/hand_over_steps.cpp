// The hand-over's steps, with the check of the program file given.
#include <cstdio>
#include <string>

#include "delivery/hand_over.h"
#include "platform/lifecycle.h"
#include "platform/process.h"
#include "platform/system.h"
#include "state/state.h"

namespace zemvo {
namespace {

constexpr unsigned kPlayerEndWait = 500;  // milliseconds

void report(const std::string& line) { std::fprintf(stderr, "zemvo-updater: %s\n", line.c_str()); }

// Steps 2 and 3; the file is closed on return, after the new process exists.
void startVerifiedProgram(const Text& programPath, const ProgramCheck& check) {
  const Text commandLine = handOverCommandLine(programPath);
  const platform::ProgramFile file = platform::ProgramFile::open(programPath);
  const platform::SignatureCheck verdict = check(file);
  if (verdict.verdict != platform::SignatureVerdict::verified) {
    const Text& named = file.path().empty() ? programPath : file.path();
    report("not started, " + std::string(named.view()) + ": " +
           (verdict.reason.empty() ? std::string("not verified") : verdict.reason));
    return;
  }
  platform::PlayerEnding ending = platform::endPlayer(updaterState.mainExeName);
  platform::pauseMilliseconds(kPlayerEndWait);
  platform::finishEndingPlayer(ending);
  std::string error;
  if (!platform::startProgram(file, commandLine, &error)) report(error);
}

}  // namespace

Text handOverProgramPath() {
  return concatText(platform::programFolder(), "\\", updaterState.releaseName);
}

Text handOverCommandLine(const Text& programPath) { return concatText("\"", programPath, "\""); }

void handOverCheckedBy(const Text& programPath, const ProgramCheck& check) {
  startVerifiedProgram(programPath, check);
  platform::endProgram(0);
}

}  // namespace zemvo
