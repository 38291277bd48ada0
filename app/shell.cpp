// The start-up sequence, the exit routine and the ends of the program.
#include "app/shell.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/main_window_events.h"
#include "delivery/download_task.h"
#include "delivery/update_status.h"
#include "platform/lifecycle.h"
#include "platform/live_threads.h"
#include "platform/system.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "state/settings.h"
#include "state/state.h"

namespace zemvo {
namespace {

// 载入启动窗口失败 (loading the start window failed)
constexpr char kLoadFailed[] = "\xD4\xD8\xC8\xEB\xC6\xF4\xB6\xAF\xB4\xB0\xBF\xDA\xCA\xA7\xB0\xDC";

// How long the end waits for a stopped worker (and a request thread it cut loose) to leave
// the network libraries; a server that holds a request longer is not waited for.
constexpr std::chrono::seconds kWorkerEndWait{3};

}  // namespace

int programEntry() {
  platform::platformStartup();
  initTaskParam();
  // Registered before the window is loaded: a window that closes at once still has its
  // state freed, and a fatal end during the load takes the routine out again unrun.
  platform::registerExitRoutine(releaseState);
  startupRoutine();
  platform::WindowEvents events;
  events.onCreated = onMainWindowCreated;
  events.onClosing = onMainWindowClosing;
  events.onTimer = onProgressTimer;
  if (!platform::loadMainWindow(events)) platform::fatalError(kLoadFailed);
  platform::runMessageLoop();
  // The window was closed: the code tells a calling program whether the update happened.
  return exitCodeAtClose();
}

int startupRoutine() { return 0; }

void releaseState() {
  UpdaterState& state = updaterState;
  // The worker reads and writes these fields inside its commit sections: from the stop's
  // return it touches none of them, whatever ended the program. checkThread itself stays.
  platform::stopThread(state.checkThread);
  for (Text* field :
       {&state.configPath, &state.mainExeName, &state.installedVersion, &state.noticeUrl,
        &state.noticeText, &state.releaseName, &state.releaseVersion, &state.releaseStatus,
        &state.releaseAddress, &state.releaseWebsite, &state.releaseNotes}) {
    *field = Text();
  }
  releaseDownloadObjects();
  platform::waitForLibraryThreads(std::chrono::steady_clock::now() + kWorkerEndWait);
}

void onMainWindowClosing() {
  // A download that ends from here on, stopped by the exit routine, starts nothing.
  blockHandOver();
  platform::stopThread(updaterState.checkThread);
}

int runUpdater(int argc, const char* const* argv) {
  // The options in UTF-8: on Windows from the wide command line, since argv holds the ANSI
  // code page and loses what it cannot show.
  const std::vector<std::string> arguments = platform::commandLineArguments(argc, argv);
  std::vector<const char*> utf8;
  for (const std::string& argument : arguments) utf8.push_back(argument.c_str());
  const CommandLineResult command = parseCommandLine(static_cast<int>(utf8.size()), utf8.data());
  switch (command.action) {
    case CommandLineAction::showHelp:
      std::fputs(helpText().c_str(), stdout);
      return 0;
    case CommandLineAction::showVersion:
      std::fputs(versionText().c_str(), stdout);
      return 0;
    case CommandLineAction::invalid:
      std::fputs(command.message.c_str(), stderr);
      return 2;
    case CommandLineAction::run:
      break;
  }
  // The one way out once the window has run, as for every other end: the orderly end, then
  // the process ends at once. Returning from main would run the static destructors and the
  // libraries' exit clean-up under a stopped worker that may still be inside the HTTP layer.
  platform::endProgram(programEntry());
}

}  // namespace zemvo
