// The program's start-up and its ends, observed from outside: each scenario runs in a child
// process (shell_child), whose exit code and trace tell what happened.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace zemvo::testing {
namespace {

#ifdef _WIN32
constexpr char kFakeChild[] = "shell_child.exe";
constexpr char kRealChild[] = "shell_child_real.exe";
#else
constexpr char kFakeChild[] = "shell_child";
constexpr char kRealChild[] = "shell_child_real";
#endif

struct Scenario {
  const char* program;
  const char* mode;
  const char* code;
  long long exitCode;
  std::vector<std::string> trace;
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.mode << " " << s.code; }

class ShellScenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(ShellScenario, EndsWithItsCodeAndRunsTheExitRoutineAsExpected) {
  const Scenario& s = GetParam();
  const std::string tracePath = freshTempPath(std::string(s.mode) + s.code + ".trace");
  // Started elsewhere: start-up moves the working directory to the program's folder.
  ChildOptions options;
  options.workingDirectory = temporaryFolder();
  const ChildOutcome outcome = runChild(s.program, {s.mode, tracePath, s.code}, options);
  EXPECT_FALSE(outcome.timedOut);
  EXPECT_EQ(outcome.exitCode, s.exitCode) << outcome.errorOutput;
  EXPECT_EQ(outcome.errorOutput.find("Sanitizer"), std::string::npos) << outcome.errorOutput;
  EXPECT_EQ(readLines(tracePath), s.trace);
  std::remove(tracePath.c_str());
}

const std::vector<std::string> kUpdaterEndedInOrder = {"created objects=1 cwd=1",
                                                       "released freed=1 main=1"};

INSTANTIATE_TEST_SUITE_P(
    Updater, ShellScenario,
    ::testing::Values(
        // The window closes at once: the exit routine was registered before the load. The
        // update did not happen: exit code 1.
        Scenario{kFakeChild, "close", "0", 1, kUpdaterEndedInOrder},
        // endProgram from another thread: carried out on the main thread, with its code.
        Scenario{kFakeChild, "end-thread", "0", 0, kUpdaterEndedInOrder},
        Scenario{kFakeChild, "end-thread", "3", 3, kUpdaterEndedInOrder},
        // endProgram on the main thread, during the created event.
        Scenario{kFakeChild, "end-main", "5", 5, kUpdaterEndedInOrder}));

#ifndef _WIN32
// The window closes while the worker is inside a request (libcurl and OpenSSL): the process
// ends with 1 (closed before the update was done) and the exit routine once, nothing of the process
// torn down under the worker; under the sanitizer presets a report would change the exit code.
// Linux only: under Wine, in a fresh prefix on a loaded machine, the child's first WinINet request
// at times never set out while its main thread waited inside the load (not understood yet; the real
// program's main thread is in its message loop by then).
INSTANTIATE_TEST_SUITE_P(UpdaterRequest, ShellScenario,
                         ::testing::Values(Scenario{kFakeChild,
                                                    "close-during-request",
                                                    "0",
                                                    1,
                                                    {"created objects=1 cwd=1", "request under way",
                                                     "released freed=1 main=1"}}));
#endif

INSTANTIATE_TEST_SUITE_P(
    Platform, ShellScenario,
    ::testing::Values(
        // The request is carried out once; the loop's own end never follows.
        Scenario{kFakeChild,
                 "count-end-thread",
                 "0",
                 0,
                 {"exit-routine main=1", "released freed=1 main=1"}},
        // Asked before start-up has made the receiver: the request waits for it and is
        // carried out in the same way, with the exit routine.
        Scenario{kFakeChild,
                 "count-end-early",
                 "6",
                 6,
                 {"exit-routine main=1", "released freed=1 main=1"}},
        // A second orderly end does nothing.
        Scenario{
            kFakeChild, "count-twice", "4", 4, {"exit-routine main=1", "released freed=1 main=1"}},
        // After the release there is no receiver: the request ends the process at once,
        // without an exit routine.
        Scenario{kFakeChild, "end-after-release", "9", 9, {"released freed=1 main=1"}}));

#ifdef _WIN32
// Any program of the desktop can find the receiver and send it the end message with an exit
// code of its choice: the process carries out only the request it made itself.
INSTANTIATE_TEST_SUITE_P(ForeignMessage, ShellScenario,
                         ::testing::Values(Scenario{kFakeChild,
                                                    "foreign-end-message",
                                                    "0",
                                                    0,
                                                    {"message ignored", "exit-routine main=1",
                                                     "released freed=1 main=1"}}));
#endif

// The same end request through the real window's message loop (the window needs the
// display that the test runs on), asked before the updater has even started.
INSTANTIATE_TEST_SUITE_P(RealWindow, ShellScenario,
                         ::testing::Values(Scenario{
                             kRealChild, "real-end-thread", "0", 0, {"released freed=1 main=1"}}));

struct FatalScenario {
  const char* mode;
  const char* message;  // UTF-8
  std::vector<std::string> trace;
};

void PrintTo(const FatalScenario& s, std::ostream* os) { *os << s.mode; }

class ShellFatal : public ::testing::TestWithParam<FatalScenario> {};

TEST_P(ShellFatal, ShowsTheMessageAndEndsWithMinusOneWithoutTheExitRoutine) {
  const FatalScenario& s = GetParam();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers' allocators end the process on a failed allocation themselves.
  if (std::string(s.mode) == "out-of-memory") GTEST_SKIP();
#endif
  const std::string tracePath = freshTempPath(std::string(s.mode) + ".trace");
  // Without a display the message goes to standard error (Linux); on Windows the box is
  // read and dismissed.
  ChildOptions options;
  options.withoutDisplay = true;
  const ChildOutcome outcome = runChild(kFakeChild, {s.mode, tracePath, "0"}, options);
  EXPECT_FALSE(outcome.timedOut);
  EXPECT_EQ(outcome.exitCode, fatalExitCode());
  EXPECT_EQ(readLines(tracePath), s.trace);
#ifdef _WIN32
  EXPECT_NE(outcome.messageBox.find(s.message), std::string::npos) << outcome.messageBox;
#else
  EXPECT_NE(outcome.errorOutput.find(s.message), std::string::npos) << outcome.errorOutput;
#endif
  std::remove(tracePath.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Fatal, ShellFatal,
    ::testing::Values(
        // The window cannot be created: the state is not freed (the routine did not run).
        FatalScenario{"fail-load", "载入启动窗口失败", {"released freed=0 main=1"}},
        // A fatal error on another thread: no exit routine, the platform still released.
        FatalScenario{"fatal-from-thread", "thread failure", {"released freed=1 main=0"}},
        // ... also while the window closes: the main thread's end leaves it to the fatal end.
        FatalScenario{"fatal-while-closing",
                      "thread failure",
                      {"created objects=1 cwd=1", "released freed=0 main=0"}},
        // Memory that cannot be allocated is a fatal error too.
        FatalScenario{"out-of-memory", "内存分配失败", {"released freed=1 main=1"}}));

#ifndef _WIN32
// With a display, a fatal end on another thread gives its message on standard error only and
// ends at once: GTK belongs to the main thread, so no dialog is opened on the failing one.
TEST(ShellFatalOnDisplay, FromAnotherThreadEndsWithoutADialog) {
  const std::string tracePath = freshTempPath("fatal-on-display.trace");
  ChildOptions options;
  options.timeLimitSeconds = 20;
  const ChildOutcome outcome = runChild(kFakeChild, {"fatal-from-thread", tracePath, "0"}, options);
  EXPECT_FALSE(outcome.timedOut);
  EXPECT_EQ(outcome.exitCode, fatalExitCode());
  EXPECT_NE(outcome.errorOutput.find("thread failure"), std::string::npos) << outcome.errorOutput;
  std::remove(tracePath.c_str());
}
#endif

// The updater in a folder whose name is outside the ASCII range, run under each ANSI code page
// (the Windows test runs once with code page 1252 and once with 936): the program's folder is
// the folder that holds the program, and start-up enters it. "run dé" once gave the parent
// folder under code page 1252 (0xE9 was taken as a lead byte, hiding the '\' after it); "运行
// dir" was all '?' there; 淺 is 9C 5C in code page 936, its second byte a '\'.
TEST(ShellProgramFolder, IsTheFolderThatHoldsTheProgramOnEveryCodePage) {
  const std::filesystem::path scratch = std::filesystem::path(freshTempPath("x")).parent_path();
  for (const char8_t* name : {u8"run d\u00E9", u8"\u8FD0\u884C dir", u8"\u6DFA dir"}) {
    std::filesystem::path folder = scratch / std::u8string(name);
    std::filesystem::create_directories(folder);
#ifndef _WIN32
    folder = std::filesystem::canonical(folder);
#endif
    const std::u8string expected = folder.generic_u8string();
    SCOPED_TRACE(std::string(expected.begin(), expected.end()));
    const std::string tracePath = freshTempPath("program-folder.trace");
    ChildOptions options;
    options.programFolder = folder;
    options.workingDirectory = temporaryFolder();
    const ChildOutcome outcome = runChild(kFakeChild, {"program-folder", tracePath, "0"}, options);
    EXPECT_FALSE(outcome.timedOut);
    // Closed while the check runs: the update did not happen.
    EXPECT_EQ(outcome.exitCode, 1) << outcome.errorOutput << outcome.messageBox;
    const std::vector<std::string> lines = readLines(tracePath);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "folder=" + std::string(expected.begin(), expected.end()) + " cwd=1");
  }
}

// A folder that code page 936 cannot name (Hangul) is refused with the fatal end's message;
// the updater never takes another folder for it.
TEST(ShellProgramFolder, ThatCodePage936CannotNameIsTheFatalEnd) {
  const std::filesystem::path scratch = std::filesystem::path(freshTempPath("x")).parent_path();
  const std::filesystem::path folder = scratch / std::u8string(u8"\uC2E4\uD589 dir");
  const std::string tracePath = freshTempPath("unnamed-folder.trace");
  ChildOptions options;
  options.programFolder = folder;
  options.withoutDisplay = true;
  const ChildOutcome outcome = runChild(kFakeChild, {"program-folder", tracePath, "0"}, options);
  EXPECT_FALSE(outcome.timedOut);
  EXPECT_EQ(outcome.exitCode, fatalExitCode());
  const std::string message = "程序所在文件夹的路径含有代码页 936 无法表示的字符";
#ifdef _WIN32
  EXPECT_NE(outcome.messageBox.find(message), std::string::npos) << outcome.messageBox;
#else
  EXPECT_NE(outcome.errorOutput.find(message), std::string::npos) << outcome.errorOutput;
#endif
  for (const std::string& line : readLines(tracePath)) {
    EXPECT_EQ(line.rfind("folder=", 0), std::string::npos) << "the updater ran: " << line;
  }
}

}  // namespace
}  // namespace zemvo::testing
