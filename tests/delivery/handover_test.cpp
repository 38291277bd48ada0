// The whole hand-over in a child program (tests/delivery/handover_child.cpp) with stand-ins
// for the player and the new program (handover_player.cpp): only a checked file starts, and
// only then is the player ended; a close at each step of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/stand_in_player.h"

#ifdef _WIN32
#include <windows.h>

#include "tests/support/trust_test_ca_windows.h"
#endif

namespace fs = std::filesystem;
using namespace zemvo::testing;

namespace {

// What handover_child does with the file (its MODE argument).
enum class Mode {
  check,              // the check alone
  swap,               // the check, then another file put in the checked one's place
  signature,          // the program signature
  download,           // the check, through the entry for a finished download
  downloadSwap,       // the download, with the swap
  downloadSignature,  // the download, with the program signature
};

const char* childArgument(Mode mode) {
  switch (mode) {
    case Mode::check:
      return "check";
    case Mode::swap:
      return "swap";
    case Mode::signature:
      return "signed";
    case Mode::download:
      return "download";
    case Mode::downloadSwap:
      return "download-swap";
    case Mode::downloadSignature:
      return "download-signed";
  }
  return "";
}

bool checksSignature(Mode mode) {
  return mode == Mode::signature || mode == Mode::downloadSignature;
}
bool isDownload(Mode mode) {
  return mode == Mode::download || mode == Mode::downloadSwap || mode == Mode::downloadSignature;
}
bool swaps(Mode mode) { return mode == Mode::swap || mode == Mode::downloadSwap; }

struct HandOverCase {
  const char* label;
  const char* releaseName = "New Player";  // nullptr: absent
  const char* fileName;                    // the file put in the run directory; nullptr: none
  const char* fileVariant;                 // its bytes (copyProgram)
  Mode mode;
  bool withPlayer = true;
  enum Outcome {
    startsA,     // variant A starts and the player is ended
    playerKept,  // nothing starts and the player still runs
    startFails,  // the player is ended, the start fails: nothing runs
  } outcome;
  const char* accepted = "a";  // the bytes the check accepts (modes check and swap)
  // The download modes: an older copy put at the target's name first (its variant), the
  // test holding it open without delete sharing (Windows), and the name the started file
  // must have taken in the end (the file's own when empty).
  const char* older = nullptr;
  bool holdOlder = false;
  const char* placedAs = "";
  const char* promised = "2.0.1";  // the notice's version (A is signed as 2.0.1)
  // Linux: the download's mode (0: as copied, the user's own file that only they may write).
  unsigned fileMode = 0;
};

void PrintTo(const HandOverCase& c, std::ostream* out) { *out << c.label; }

class HandOver : public ::testing::TestWithParam<HandOverCase> {};

TEST_P(HandOver, StartsOnlyACheckedFileAndEndsOnlyThenThePlayer) {
  const HandOverCase& c = GetParam();
  const bool withSignature = checksSignature(c.mode);
  if (withSignature && signedFolder().empty()) GTEST_SKIP() << "no signed programs";
#ifdef _WIN32
  if (withSignature) {
    ASSERT_TRUE(zemvo::testing::trustTestAuthority((signedFolder() / "root.der").string()));
  }
#endif
  const fs::path runDir = freshFolder("run");
  const std::string child = std::string("handover_child") + kSuffix;
  fs::copy_file(built("handover_child"), runDir / child);
  const fs::path reference = withSignature ? signedFolder() / "root.pem"
                                           : copyProgram(c.accepted, runDir / "reference.bin");
  if (c.fileName) copyProgram(c.fileVariant, runDir / c.fileName);
  const std::string downloadedBytes = c.fileName ? readAll(runDir / c.fileName) : std::string();
  const bool download = isDownload(c.mode);
  // A download comes with its control file, which goes only once the file is placed or
  // removed.
  const fs::path controlFile = runDir / (std::string(c.fileName ? c.fileName : "") + ".ctl");
  if (download) std::ofstream(controlFile) << "the download's record\n";
#ifndef _WIN32
  if (c.fileMode != 0) fs::permissions(runDir / c.fileName, static_cast<fs::perms>(c.fileMode));
#endif
  if (swaps(c.mode)) copyProgram("b", runDir / (std::string(c.fileName) + ".other"));
  const fs::path targetFile = runDir / (std::string(c.releaseName ? c.releaseName : "") + ".exe");
  if (c.older) copyProgram(c.older, targetFile);
  const std::string olderBytes = c.older ? readAll(targetFile) : std::string();
#ifdef _WIN32
  HANDLE held = INVALID_HANDLE_VALUE;
  if (c.holdOlder) {
    held = CreateFileA(targetFile.string().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
  }
#endif
  const std::string playerName = uniqueName("oldplayer") + ".exe";
  std::unique_ptr<Player> player;
  if (c.withPlayer) {
    player = std::make_unique<Player>(runDir, playerName);
    ASSERT_TRUE(player->waitReady());
  }

  const fs::path tracePath = runDir / "trace.txt";
  zemvo::testing::ChildOptions options;
  options.timeLimitSeconds = 120;
  const auto outcome = zemvo::testing::runChild(
      (runDir.filename() / child).string(),
      {tracePath.string(), childArgument(c.mode), playerName, c.releaseName ? c.releaseName : "-",
       reference.string(), c.promised},
      options);
#ifdef _WIN32
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
#endif
  ASSERT_FALSE(outcome.timedOut);
  // Only a started program ends the updater; otherwise the hand-over comes back.
  const bool started = c.outcome == HandOverCase::startsA;
  EXPECT_EQ(outcome.exitCode, started ? 0 : 1);

  const auto trace = zemvo::testing::readLines(tracePath.string());
  const std::string path =
      std::string(windowsForm(runDir).view()) + "\\" + (c.releaseName ? c.releaseName : "");
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "path=" + path), 1);
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "command=\"" + path + "\""), 1);
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "exit-routine main=1"), 1);
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "exit-routine main=0"), 0);
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "returned"), started ? 0 : 1);
  if (swaps(c.mode)) {
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "rewrite=refused"), 1);
#ifdef _WIN32
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "replace=refused"), 1);
#endif
  }

  if (c.outcome == HandOverCase::startsA) {
    ASSERT_TRUE(zemvo::testing::waitForFile((runDir / "started.txt").string(), kPatience));
    EXPECT_EQ(startedLines(runDir), std::vector<std::string>{"started A"});
    if (player) {
      EXPECT_TRUE(player->process->waitEnded(kPatience));
    }
  } else if (c.outcome == HandOverCase::startFails) {
    EXPECT_TRUE(player->process->waitEnded(kPatience));
    const auto errors = zemvo::testing::readLines(tracePath.string() + ".stderr");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("cannot start"), std::string::npos) << errors[0];
  } else {
    const auto errors = zemvo::testing::readLines(tracePath.string() + ".stderr");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("zemvo-updater: not started, ", 0), 0u) << errors[0];
#ifndef _WIN32
    // The path as the system names it, not in the Windows form.
    EXPECT_EQ(errors[0].find('\\'), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find(runDir.string()), std::string::npos) << errors[0];
#endif
    EXPECT_TRUE(startedLines(runDir).empty());
    if (player) {
      EXPECT_FALSE(player->process->ended()) << "the player was ended";
    }
  }
  if (download) {
    // The download's temporary name never stays; a refused download leaves the older copy
    // as it was, a started one has the name it ended under. A download that could not be
    // opened as the user's own is left as it is, with its control file.
    std::vector<std::string> fileSteps;
    for (const std::string& line : trace) {
      if (line.rfind("file=", 0) == 0) fileSteps.push_back(line);
    }
    const std::string downloadName = c.fileName;
    if (c.fileMode != 0) {
      EXPECT_TRUE(fs::exists(runDir / c.fileName));
      EXPECT_TRUE(fs::exists(controlFile));
      EXPECT_TRUE(fileSteps.empty());
    } else if (c.mode != Mode::downloadSwap) {
      EXPECT_FALSE(fs::exists(runDir / c.fileName));
      EXPECT_FALSE(fs::exists(controlFile));
      ASSERT_FALSE(fileSteps.empty());
      EXPECT_EQ(fileSteps.back(), "file=removed " + downloadName + ".ctl");
    }
    if (c.outcome == HandOverCase::startsA) {
      const fs::path placed = *c.placedAs ? runDir / c.placedAs : targetFile;
      EXPECT_EQ(readAll(placed), downloadedBytes);
      const std::string placedName = placed.filename().string();
#ifdef _WIN32
      // The bytes were synced by the downloader; the hand-over's handle may only read.
      EXPECT_EQ(fileSteps.front(), "file=renamed " + placedName);
#else
      EXPECT_EQ(fileSteps,
                (std::vector<std::string>{
                    "file=synced " + downloadName, "file=renamed " + placedName,
                    "file=folder synced " + placedName, "file=removed " + downloadName + ".ctl"}));
      // The user's own program, writable by nobody else.
      EXPECT_EQ(fs::status(placed).permissions() & fs::perms::mask, static_cast<fs::perms>(0755));
#endif
    } else if (c.fileMode == 0 && c.mode != Mode::downloadSwap) {
      EXPECT_EQ(fileSteps, (std::vector<std::string>{"file=removed " + downloadName,
                                                     "file=removed " + downloadName + ".ctl"}));
    }
    if (c.older && (c.outcome != HandOverCase::startsA || *c.placedAs)) {
      EXPECT_EQ(readAll(targetFile), olderBytes) << "the older copy changed";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HandOver,
    ::testing::Values(
        HandOverCase{.label = "checked",
                     .fileName = "New Player.exe",
                     .fileVariant = "a",
                     .mode = Mode::check,
                     .outcome = HandOverCase::startsA},
        HandOverCase{.label = "checked_no_player",
                     .fileName = "New Player.exe",
                     .fileVariant = "a",
                     .mode = Mode::check,
                     .withPlayer = false,
                     .outcome = HandOverCase::startsA},
        HandOverCase{.label = "dot_in_release_name",
                     .releaseName = "New.Player",
                     .fileName = "New.Player.exe",
                     .fileVariant = "a",
                     .mode = Mode::check,
                     .outcome = HandOverCase::playerKept},
        HandOverCase{.label = "absent_release_name",
                     .releaseName = nullptr,
                     .fileName = ".exe",
                     .fileVariant = "a",
                     .mode = Mode::check,
                     .outcome = HandOverCase::playerKept},
        HandOverCase{.label = "not_checked",
                     .fileName = "New Player.exe",
                     .fileVariant = "b",
                     .mode = Mode::check,
                     .outcome = HandOverCase::playerKept},
        HandOverCase{.label = "missing_file",
                     .fileName = nullptr,
                     .fileVariant = "a",
                     .mode = Mode::check,
                     .outcome = HandOverCase::playerKept},
        HandOverCase{.label = "swapped_after_check",
                     .fileName = "New Player.exe",
                     .fileVariant = "a",
                     .mode = Mode::swap,
                     .outcome = HandOverCase::startsA},
        HandOverCase{.label = "signed",
                     .fileName = "New Player.exe",
                     .fileVariant = "signed-a",
                     .mode = Mode::signature,
                     .outcome = HandOverCase::startsA},
        HandOverCase{.label = "unsigned",
                     .fileName = "New Player.exe",
                     .fileVariant = "unsigned-a",
                     .mode = Mode::signature,
                     .outcome = HandOverCase::playerKept},
        HandOverCase{.label = "other_publisher",
                     .fileName = "New Player.exe",
                     .fileVariant = "signed-other-a",
                     .mode = Mode::signature,
                     .outcome = HandOverCase::playerKept},
        HandOverCase{.label = "download_over_older_copy",
                     .fileName = "New Player.exe.part",
                     .fileVariant = "a",
                     .mode = Mode::download,
                     .outcome = HandOverCase::startsA,
                     .older = "b"},
        HandOverCase{.label = "download_refused_over_older_copy",
                     .fileName = "New Player.exe.part",
                     .fileVariant = "b",
                     .mode = Mode::download,
                     .outcome = HandOverCase::playerKept,
                     .older = "a"},
#ifdef _WIN32
        // Linux replaces a name whatever holds the old file open.
        HandOverCase{.label = "download_over_held_older_copy",
                     .fileName = "New Player.exe.part",
                     .fileVariant = "a",
                     .mode = Mode::download,
                     .outcome = HandOverCase::startsA,
                     .older = "b",
                     .holdOlder = true,
                     .placedAs = "New Player(1).exe"},
        HandOverCase{.label = "download_swapped_after_check",
                     .fileName = "New Player.exe.part",
                     .fileVariant = "a",
                     .mode = Mode::downloadSwap,
                     .outcome = HandOverCase::startsA,
                     .older = "b"},
#else
        // The swapped-in file is not placed, and the checked one cannot be.
        HandOverCase{.label = "download_swapped_after_check",
                     .fileName = "New Player.exe.part",
                     .fileVariant = "a",
                     .mode = Mode::downloadSwap,
                     .outcome = HandOverCase::playerKept,
                     .older = "b"},
        // Others could have changed it after the check: it is never taken, nor removed.
        HandOverCase{.label = "download_others_may_write",
                     .fileName = "New Player.exe.part",
                     .fileVariant = "a",
                     .mode = Mode::download,
                     .outcome = HandOverCase::playerKept,
                     .older = "a",
                     .fileMode = 0666},
#endif
        HandOverCase{.label = "download_signed_over_older_copy",
                     .fileName = "New Player.exe.part",
                     .fileVariant = "signed-a",
                     .mode = Mode::downloadSignature,
                     .outcome = HandOverCase::startsA,
                     .older = "b"},
        HandOverCase{.label = "download_unsigned_over_older_copy",
                     .fileName = "New Player.exe.part",
                     .fileVariant = "unsigned-a",
                     .mode = Mode::downloadSignature,
                     .outcome = HandOverCase::playerKept,
                     .older = "signed-a"},
        // The signature must name the notice's version: an older release, a program that
        // names none, or a notice that promises another are refused like an unsigned one.
        HandOverCase{.label = "signed_older_version",
                     .fileName = "New Player.exe",
                     .fileVariant = "signed-old-b",
                     .mode = Mode::signature,
                     .outcome = HandOverCase::playerKept},
        HandOverCase{.label = "signed_without_version",
                     .fileName = "New Player.exe",
                     .fileVariant = "signed-unversioned-c",
                     .mode = Mode::signature,
                     .outcome = HandOverCase::playerKept},
        HandOverCase{.label = "signed_other_than_promised",
                     .fileName = "New Player.exe",
                     .fileVariant = "signed-a",
                     .mode = Mode::signature,
                     .outcome = HandOverCase::playerKept,
                     .promised = "2.0.2"},
        HandOverCase{.label = "signed_version_written_otherwise",
                     .fileName = "New Player.exe",
                     .fileVariant = "signed-a",
                     .mode = Mode::signature,
                     .outcome = HandOverCase::startsA,
                     .promised = "2.0.1.0"},
        HandOverCase{.label = "download_signed_older_version_over_older_copy",
                     .fileName = "New Player.exe.part",
                     .fileVariant = "signed-old-b",
                     .mode = Mode::downloadSignature,
                     .outcome = HandOverCase::playerKept,
                     .older = "signed-a"},
        HandOverCase{.label = "signed_but_missing",
                     .fileName = nullptr,
                     .fileVariant = "signed-a",
                     .mode = Mode::signature,
                     .outcome = HandOverCase::playerKept},
        HandOverCase{.label = "checked_but_cannot_run",
                     .fileName = "New Player.exe",
                     .fileVariant = "junk",
                     .mode = Mode::check,
                     .outcome = HandOverCase::startFails,
                     .accepted = "junk"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace

namespace {

// A close (an end request, as the window's close makes) at each step of the hand-over: before
// the player is being ended it prevents both the end and the start; from then on the
// hand-over runs to its start before the process ends. Never the player ended and nothing
// started; exit code 0 either way.
struct CloseCase {
  const char* step;
  bool handedOver;  // the player ended and A started; otherwise neither
};

void PrintTo(const CloseCase& c, std::ostream* out) { *out << c.step; }

class CloseDuringTheHandOver : public ::testing::TestWithParam<CloseCase> {};

TEST_P(CloseDuringTheHandOver, EndsThePlayerOnlyWhenTheNewProgramStarts) {
  const CloseCase& c = GetParam();
  const fs::path runDir = freshFolder("close");
  const std::string child = std::string("handover_child") + kSuffix;
  fs::copy_file(built("handover_child"), runDir / child);
  const fs::path reference = copyProgram("a", runDir / "reference.bin");
  copyProgram("a", runDir / "New Player.exe");
  const std::string playerName = uniqueName("closeplayer") + ".exe";
  Player player(runDir, playerName);
  ASSERT_TRUE(player.waitReady());

  const fs::path tracePath = runDir / "trace.txt";
  zemvo::testing::ChildOptions options;
  options.timeLimitSeconds = 120;
  const auto outcome = zemvo::testing::runChild((runDir.filename() / child).string(),
                                                {tracePath.string(), std::string("close-") + c.step,
                                                 playerName, "New Player", reference.string()},
                                                options);
  ASSERT_FALSE(outcome.timedOut);
  EXPECT_EQ(outcome.exitCode, 0);
  const auto trace = zemvo::testing::readLines(tracePath.string());
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "close"), 1);
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "exit-routine main=1"), 1);
  if (c.handedOver) {
    ASSERT_TRUE(zemvo::testing::waitForFile((runDir / "started.txt").string(), kPatience));
    EXPECT_EQ(startedLines(runDir), std::vector<std::string>{"started A"});
    EXPECT_TRUE(player.process->waitEnded(kPatience));
  } else {
    EXPECT_TRUE(startedLines(runDir).empty());
    EXPECT_FALSE(player.process->ended()) << "the player was ended";
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, CloseDuringTheHandOver,
                         ::testing::Values(CloseCase{"before-check", false},
                                           CloseCase{"after-check", false},
                                           CloseCase{"after-end", true},
                                           CloseCase{"during-wait", true}),
                         [](const auto& info) {
                           std::string name = info.param.step;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
