// A child program for the shell's start-up and end tests. It runs one scenario, named by
// its first argument, and appends what it observes to the trace file named by the second:
//   created objects=N cwd=N  the download objects existed when the created event ran;
//                          the working directory was the program's folder
//   released freed=N main=N  the last platform release ran; freed: the exit routine had
//                          freed the state; main: it ran on the main thread
//   exit-routine main=N    a counting exit routine ran (platform scenarios)
//   folder=F cwd=N         the program's folder as the updater names it (UTF-8, F with '/')
//                          and whether start-up made it the working directory
//   message ignored        an end message that endProgram did not send was sent to the
//                          receiver (Windows), and the process went on
// Built twice: with the window stand-in (SHELL_CHILD_FAKE_WINDOW) and with the real window.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "app/shell.h"
#include "platform/codepage.h"
#include "platform/lifecycle.h"
#include "platform/system.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "state/state.h"
#ifdef SHELL_CHILD_FAKE_WINDOW
#include "tests/support/fake_window.h"
#endif
#if defined(SHELL_CHILD_FAKE_WINDOW) && defined(_WIN32)
#include <windows.h>
#endif
#if defined(SHELL_CHILD_FAKE_WINDOW) && !defined(_WIN32)
#include "http/request.h"
#include "tests/app/silent_server.h"
#include "tests/support/wait.h"
#define SHELL_CHILD_REQUESTS
#endif

namespace {

std::string gTracePath;
// Holds an allocation so that the compiler cannot leave it out.
[[maybe_unused]] char* volatile gKeep = nullptr;

void trace(const std::string& line) {
  if (FILE* f = std::fopen(gTracePath.c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

bool stateFreed() {
  const zemvo::UpdaterState& s = zemvo::updaterState;
  return !s.taskParam && !s.downloader && s.configPath.empty() && s.installedVersion.empty() &&
         s.noticeUrl.empty();
}

void reportRelease() {
  trace(std::string("released freed=") + (stateFreed() ? "1" : "0") +
        " main=" + (zemvo::platform::onMainThread() ? "1" : "0"));
}

// The program's folder as the updater names it, as a path of the system: through UTF-16, so
// that neither the ANSI code page nor a second byte of 0x5C changes it.
[[maybe_unused]] std::filesystem::path programFolderPath() {
  std::u16string units = zemvo::platform::cp936ToUtf16(zemvo::platform::programFolder().view());
#ifndef _WIN32
  for (char16_t& c : units) c = c == u'\\' ? u'/' : c;
#endif
  return std::filesystem::path(units);
}

// Start-up made the program's own folder the working directory.
[[maybe_unused]] bool workingInProgramFolder() {
  const std::filesystem::path folder = programFolderPath();
  std::error_code error;
  return !folder.empty() &&
         std::filesystem::equivalent(std::filesystem::current_path(), folder, error);
}

[[maybe_unused]] void countingExitRoutine() {
  trace(std::string("exit-routine main=") + (zemvo::platform::onMainThread() ? "1" : "0"));
}

// Asks for the end from another thread at once, whatever the main thread is doing; returns
// once the request is being made. The request is carried out by the main thread's loop,
// or by an end already under way.
void endFromThread(int code) {
  static std::atomic<bool> requesting{false};
  std::thread([code] {
    requesting = true;
    zemvo::endProgram(code);
  }).detach();
  while (!requesting) std::this_thread::yield();
}

#ifdef SHELL_CHILD_REQUESTS
std::string gSilentUrl;

// A worker inside a request that the silent server never answers. After the stop it goes on
// using the HTTP layer until the process ends, as a stopped worker may (only its commit
// sections are barred): that widens to the whole end the moment that the release check
// leaves between its cut request and its own end.
void requestUntilTheEnd() {
  for (;;) zemvo::requestPage(zemvo::Text(gSilentUrl));
}
#endif

#ifdef SHELL_CHILD_FAKE_WINDOW
// The platform alone with a counting exit routine and the window stand-in's loop; ask makes
// the end request once the window is loaded. The request ends the process.
template <typename Ask>
int runCountingLoop(zemvo::testing::FakeWindowScript& script, Ask ask) {
  zemvo::platform::platformStartup();
  zemvo::platform::registerExitRoutine(countingExitRoutine);
  script.beforeCreated = nullptr;
  script.runPlatformLoop = true;
  zemvo::platform::loadMainWindow({});
  ask();
  zemvo::platform::runMessageLoop();
  zemvo::platform::runOrderlyEnd();
  return 101;  // not reached
}
#endif

int runTheUpdater() {
  const char* args[] = {"zemvo-updater"};
  return zemvo::runUpdater(1, args);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 100;
  const std::string mode = argv[1];
  gTracePath = argv[2];
  const int code = argc > 3 ? std::atoi(argv[3]) : 0;
  // Registered first, so it is released last: after the exit routine and the platform.
  zemvo::platform::atPlatformRelease(reportRelease);

#ifdef SHELL_CHILD_FAKE_WINDOW
  auto& script = zemvo::testing::fakeWindowScript();
  script.beforeCreated = [] {
    const bool objects = zemvo::updaterState.taskParam && zemvo::updaterState.downloader;
    trace(std::string("created objects=") + (objects ? "1" : "0") +
          " cwd=" + (workingInProgramFolder() ? "1" : "0"));
  };
  if (mode == "close") return runTheUpdater();
  if (mode == "program-folder") {
    script.beforeCreated = [] {
      const std::u8string folder = programFolderPath().generic_u8string();
      trace("folder=" + std::string(folder.begin(), folder.end()) +
            " cwd=" + (workingInProgramFolder() ? "1" : "0"));
    };
    return runTheUpdater();
  }
  if (mode == "fail-load") {
    script.failLoad = true;
    return runTheUpdater();
  }
  if (mode == "end-thread") {
    script.runPlatformLoop = true;
    script.afterCreated = [code] { endFromThread(code); };
    return runTheUpdater();
  }
  if (mode == "fatal-while-closing") {
    // A fatal error on another thread while the window closes: the main thread reaches its
    // own end while the fatal end is still releasing, and must leave the end to it.
    static std::atomic<bool> fatalReleasing{false};
    static std::atomic<bool> mainEnding{false};
    zemvo::platform::atPlatformRelease([] {
      fatalReleasing = true;
      for (int i = 0; i < 500 && !mainEnding; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    });
    script.afterCreated = [] {
      std::thread([] { zemvo::fatalError("thread failure"); }).detach();
      for (int i = 0; i < 3000 && !fatalReleasing; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      mainEnding = true;
    };
    return runTheUpdater();
  }
#ifdef SHELL_CHILD_REQUESTS
  if (mode == "close-during-request") {
    // The window closes while the worker waits inside a real request.
    const int port = zemvo::testing::startSilentServer();
    if (port == 0) return 106;
    gSilentUrl = "https://127.0.0.1:" + std::to_string(port) + "/notice.html";
    script.afterCreated = [] {
      // The release check that the created event started gives way to this worker first.
      if (!zemvo::testing::stopAndWaitForEnd(zemvo::updaterState.checkThread)) {
        trace("the release check did not end");
        std::_Exit(107);
      }
      zemvo::updaterState.checkThread = zemvo::platform::startThread(requestUntilTheEnd);
      // As long as it takes: the test's time limit for the child is the bound.
      while (zemvo::testing::acceptedConnections() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      trace("request under way");
    };
    return runTheUpdater();
  }
#endif
  if (mode == "end-main") {
    script.afterCreated = [code] { zemvo::endProgram(code); };
    return runTheUpdater();
  }
  // Platform scenarios with a counting exit routine and no updater around it.
  if (mode == "count-end-thread") {
    return runCountingLoop(script, [code] { endFromThread(code); });
  }
#ifdef _WIN32
  if (mode == "foreign-end-message") {
    // The end message as any program of the desktop can send it, the exit code in its
    // wParam, then the program's own request.
    return runCountingLoop(script, [code] {
      std::thread([code] {
        HWND receiver = FindWindowExW(HWND_MESSAGE, nullptr, L"ZemvoEndRequest", nullptr);
        if (receiver == nullptr) receiver = FindWindowW(L"ZemvoEndRequest", nullptr);
        if (receiver == nullptr) std::_Exit(108);
        SendMessageW(receiver, 0x83E7, 7, 0);
        trace("message ignored");
        zemvo::endProgram(code);
      }).detach();
    });
  }
#endif
  if (mode == "count-end-early") {
    // The request comes before start-up has made its receiver: it waits for the receiver
    // and is carried out by the loop like any other, with the exit routine.
    endFromThread(code);
    zemvo::platform::platformStartup();
    zemvo::platform::registerExitRoutine(countingExitRoutine);
    script.beforeCreated = nullptr;
    script.runPlatformLoop = true;
    zemvo::platform::loadMainWindow({});
    zemvo::platform::runMessageLoop();
    zemvo::platform::runOrderlyEnd();
    return 101;
  }
  if (mode == "count-twice") {
    zemvo::platform::platformStartup();
    zemvo::platform::registerExitRoutine(countingExitRoutine);
    zemvo::platform::runOrderlyEnd();
    zemvo::platform::runOrderlyEnd();
    return code;
  }
  if (mode == "end-after-release") {
    // The receiver is gone: the request ends the process at once, without the routine.
    zemvo::platform::platformStartup();
    zemvo::platform::runOrderlyEnd();
    zemvo::platform::registerExitRoutine(countingExitRoutine);
    std::thread([code] { zemvo::platform::endProgram(code); }).join();
    return 102;
  }
  if (mode == "out-of-memory") {
    zemvo::platform::platformStartup();
    zemvo::platform::registerExitRoutine(countingExitRoutine);
    // More than any address space of the target can hold.
    volatile std::size_t tooMuch = SIZE_MAX / 2 + 1;
    gKeep = new char[tooMuch];
    return 105;
  }
  if (mode == "fatal-from-thread") {
    zemvo::platform::platformStartup();
    zemvo::platform::registerExitRoutine(countingExitRoutine);
    std::thread([] { zemvo::platform::fatalError("thread failure"); }).join();
    return 103;
  }
#else
  if (mode == "real-end-thread") {
    // Asked before the updater has started: the request waits for the receiver, and the
    // real window's loop carries it out.
    endFromThread(code);
    return runTheUpdater();
  }
#endif
  return 104;
}
