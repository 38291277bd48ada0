// The updater side of the hand-over's tests: a child program that starts the platform,
// runs the platform's message loop (window stand-in) and calls the hand-over on a thread of
// its own, as the download task will. Copied into a run directory by the test, so that
// the run directory is its own folder.
//   handover_child TRACE MODE EXE RELEASE REFERENCE [VERSION]
//     EXE, RELEASE   mainExeName and releaseName, "-" for absent
//     VERSION        releaseVersion, the notice's version (2.0.1 when not given)
//     REFERENCE      the file whose bytes the check accepts (a stand-in for the signature:
//                    it reads the program file through its handle)
//     MODE           "check": the check alone; "swap": right after the check, this
//                    process tries to rewrite the program file and to rename another file
//                    over it; "signed": the hand-over itself (the program signature), with
//                    REFERENCE the trust anchors file and "Zemvo Software" the publisher;
//                    "download": the check, through the entry for a finished download:
//                    the file "<path>.exe.part" meant to become "<path>.exe";
//                    "download-signed": the same with the program signature;
//                    "download-swap": "download", with the swap of "swap" tried on the
//                    temporary file;
//                    "close-before-check", "close-after-check", "close-after-end",
//                    "close-during-wait": "check", with an end request (the window's
//                    close) made at that step from a thread of its own: before or after the
//                    check and after the player's end, the step goes on only once the
//                    close has reached the hand-over's gate; during the wait it goes on at
//                    once into the wait
// Standard error goes to TRACE.stderr. Trace lines: "path=P" and "command=C" as built; "check=1|0";
// "rewrite=refused|done", "replace=refused|done"; "exit-routine main=1|0" from the exit routine;
// "returned" when the hand-over came back, having started nothing (the child then ends
// with exit code 1, as the updater's close would); in the download modes "file=<step> <name>"
// for each step of the file layer (platform/file_writer.h), in order.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#endif

#include "delivery/hand_over.h"
#include "delivery/hand_over_gate.h"
#include "platform/file_writer.h"
#include "platform/lifecycle.h"
#include "platform/window.h"
#include "state/settings.h"
#include "state/state.h"
#include "tests/support/fake_window.h"
#include "tests/support/wait.h"

namespace {

std::string gTracePath;

void trace(const std::string& line) {
  if (FILE* f = std::fopen(gTracePath.c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

void countingExitRoutine() {
  trace(std::string("exit-routine main=") + (zemvo::platform::onMainThread() ? "1" : "0"));
  // As the updater's exit routine does before it stops the download.
  zemvo::blockHandOver();
}

// "close-<step>": the step at which the end request is made.
std::string gCloseAt;

void closeAtStep(zemvo::HandOverStep step) {
  using zemvo::HandOverStep;
  const bool here =
      (gCloseAt == "before-check" && step == HandOverStep::beforeCheck) ||
      (gCloseAt == "after-check" && step == HandOverStep::afterCheck) ||
      ((gCloseAt == "after-end" || gCloseAt == "during-wait") && step == HandOverStep::afterEnd);
  if (!here) return;
  trace("close");
  std::thread([] { zemvo::platform::endProgram(0); }).detach();
  if (gCloseAt == "after-end") {
    zemvo::testing::waitUntil(zemvo::blockWaitsForHandOver);
  } else if (gCloseAt != "during-wait") {
    zemvo::testing::waitUntil(zemvo::handOverBlocked);
  }
}

void traceFileStep(zemvo::platform::FileStep step, const zemvo::Text& path) {
  const std::string whole(path.view());
  const std::size_t separator = whole.find_last_of("/\\");
  trace(std::string("file=") + zemvo::platform::fileStepName(step) + " " +
        (separator == std::string::npos ? whole : whole.substr(separator + 1)));
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The bytes of the open program file, read through its handle from the start.
std::string bytesThroughHandle(const zemvo::platform::ProgramFile& file) {
  std::string bytes;
  char buffer[65536];
#ifdef _WIN32
  const auto handle = reinterpret_cast<HANDLE>(file.nativeHandle());
  SetFilePointer(handle, 0, nullptr, FILE_BEGIN);
  DWORD got = 0;
  while (ReadFile(handle, buffer, sizeof buffer, &got, nullptr) && got > 0)
    bytes.append(buffer, got);
#else
  const int fd = static_cast<int>(file.nativeHandle());
  off_t at = 0;
  for (ssize_t got; (got = pread(fd, buffer, sizeof buffer, at)) > 0; at += got) {
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
#endif
  return bytes;
}

// Tries to change the program file in place; whether it could be opened for writing.
bool rewrite(const std::string& path, const std::string& bytes) {
#ifdef _WIN32
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(h);
#else
  // Without O_NONBLOCK the open would wait for the file to be let go.
  const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
  if (fd < 0) return false;
  if (write(fd, bytes.data(), bytes.size()) < 0) perror("write");
  close(fd);
#endif
  return true;
}

// Tries to rename another file over the program file; whether it could.
bool replace(const std::string& from, const std::string& to) {
#ifdef _WIN32
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
  return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

std::string windowsToNative(std::string path) {
#ifndef _WIN32
  for (char& c : path) c = c == '\\' ? '/' : c;
#endif
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) return 100;
  gTracePath = argv[1];
  // Standard error goes to TRACE.stderr, for the test to read.
  if (!std::freopen((gTracePath + ".stderr").c_str(), "w", stderr)) return 99;
  const std::string mode = argv[2];
  const std::string exeName = argv[3];
  const std::string releaseName = argv[4];
  const std::string reference = readFile(argv[5]);
  const std::string promised = argc > 6 ? argv[6] : "2.0.1";
  if (mode == "signed" || mode == "download-signed") {
    const std::string anchors = std::string("--trust-anchors=") + argv[5];
    const char* options[] = {"handover_child", "--publisher=Zemvo Software", anchors.c_str()};
    zemvo::parseCommandLine(3, options);
  }

  if (mode.rfind("download", 0) == 0) zemvo::platform::setFileStepHook(traceFileStep);
  if (mode.rfind("close-", 0) == 0) {
    gCloseAt = mode.substr(6);
    zemvo::setHandOverStepHook(closeAtStep);
  }
  zemvo::platform::platformStartup();
  zemvo::platform::registerExitRoutine(countingExitRoutine);
  zemvo::testing::fakeWindowScript().runPlatformLoop = true;
  zemvo::platform::loadMainWindow({});

  std::thread([=] {
    if (exeName != "-") zemvo::updaterState.mainExeName = zemvo::Text(exeName.c_str());
    if (releaseName != "-") zemvo::updaterState.releaseName = zemvo::Text(releaseName.c_str());
    zemvo::updaterState.releaseVersion = zemvo::Text(promised.c_str());
    const zemvo::Text path = zemvo::handOverProgramPath();
    trace("path=" + std::string(path.view()));
    trace("command=" + std::string(zemvo::handOverCommandLine(path).view()));
    const zemvo::Text downloaded = concatText(path, ".exe.part");
    const zemvo::Text target = concatText(path, ".exe");
    const auto check = [&](const zemvo::platform::ProgramFile& file) {
      zemvo::platform::SignatureCheck check;
      const bool same = file.isOpen() && bytesThroughHandle(file) == reference;
      trace(std::string("check=") + (same ? "1" : "0"));
      if (same) check.verdict = zemvo::platform::SignatureVerdict::verified;
      if (mode == "swap" || mode == "download-swap") {
        const std::string target = windowsToNative(std::string(file.path().view()));
        const std::string other = readFile(target + ".other");
        trace(std::string("rewrite=") + (rewrite(target, other) ? "done" : "refused"));
        trace(std::string("replace=") + (replace(target + ".other", target) ? "done" : "refused"));
      }
      return check;
    };
    if (mode == "signed") {
      zemvo::handOver();
    } else if (mode == "download-signed") {
      zemvo::handOverDownload(downloaded, target);
    } else if (mode.rfind("download", 0) == 0) {
      zemvo::handOverDownloadCheckedBy(downloaded, target, check);
    } else {
      zemvo::handOverCheckedBy(path, check);
    }
    // Nothing was started: the updater's window would stay until closed, and its close then
    // ends the program with 1.
    trace("returned");
    zemvo::platform::endProgram(1);
  }).detach();

  zemvo::platform::runMessageLoop();
  zemvo::platform::runOrderlyEnd();
  return 101;  // not reached: the hand-over ends the process
}
