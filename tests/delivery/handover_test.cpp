// The hand-over: the program file held from its check to its start, ending the player by
// name, and the whole hand-over in a child program (tests/delivery/handover_child.cpp) with
// stand-ins for the player and the new program (handover_player.cpp, variants A and B).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/program_file.h"
#include "tests/support/child_process.h"

#ifdef _WIN32
#include <windows.h>

#include "tests/delivery/test_window_windows.h"
#include "tests/support/trust_test_ca_windows.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "tests/support/wait.h"
#endif

namespace fs = std::filesystem;
using zemvo::Text;
using zemvo::testing::TestProcess;

namespace {

#ifdef _WIN32
constexpr const char* kSuffix = ".exe";
#else
constexpr const char* kSuffix = "";
#endif
constexpr int kPatience = 60;  // seconds: Wine starts slowly on a loaded machine

fs::path built(const std::string& program) {
  return zemvo::testing::ownFolder() / (program + kSuffix);
}

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A name no other test, run at the same time, uses.
std::string uniqueName(const std::string& tag) {
  static std::atomic<int> counter{0};
  return tag + "-" + std::to_string(zemvo::testing::ownProcessId()) + "-" +
         std::to_string(++counter);
}

std::string upperCase(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), ::toupper);
  return s;
}

std::vector<fs::path>& madeFolders() {
  static std::vector<fs::path> folders;
  return folders;
}

// Removes the folders the tests made, once they are over (what cannot go yet stays).
class RemoveMadeFolders : public ::testing::Environment {
 public:
  void TearDown() override {
    std::error_code ignored;
    for (const fs::path& folder : madeFolders()) fs::remove_all(folder, ignored);
  }
};
const auto* const gRemoveMadeFolders = ::testing::AddGlobalTestEnvironment(new RemoveMadeFolders);

// A fresh folder beside the test program (spaces in its name).
fs::path freshFolder(const std::string& tag) {
  const fs::path folder = zemvo::testing::ownFolder() / ("hand over " + uniqueName(tag));
  fs::remove_all(folder);
  fs::create_directories(folder);
  madeFolders().push_back(folder);
  return folder;
}

// The path in the system's Windows form.
Text windowsForm(const fs::path& path) {
  std::string s = path.string();
  std::replace(s.begin(), s.end(), '/', '\\');
  return Text(s.c_str());
}

// The signed stand-ins (sign_players.sh), when the test runs under CTest.
fs::path signedFolder() {
  const char* folder = std::getenv("ZEMVO_HANDOVER_SIGNED_DIR");
  return folder ? fs::path(folder) : fs::path();
}

// variant: "a" or "b" as built, a program of the signed folder ("signed-a", ...), or
// "junk", bytes that no system runs.
fs::path copyProgram(const std::string& variant, const fs::path& to) {
  if (variant == "junk") {
    std::ofstream(to, std::ios::binary) << "not a program\n";
    return to;
  }
  const fs::path from = variant.size() == 1 ? built("handover_player_" + variant)
                                            : signedFolder() / (variant + kSuffix);
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec);
  return to;
}

// A stand-in player, started from a copy of variant A under name in folder; ready when
// it returns (its window, if asked, listed). asUser: Linux, run as that user.
struct Player {
  Player(const fs::path& folder, const std::string& name, std::vector<std::string> options = {},
         int asUser = -1)
      : ready(folder / (name + ".ready")) {
    const fs::path file = copyProgram("a", folder / name);
    std::vector<std::string> args{"play", ready.string()};
    args.insert(args.end(), options.begin(), options.end());
    zemvo::testing::StartOptions start;
    start.asUser = asUser;
    process = std::make_unique<TestProcess>(file, args, start);
  }
  bool waitReady() { return zemvo::testing::waitForFile(ready.string(), kPatience); }
  fs::path ready;
  std::unique_ptr<TestProcess> process;
};

// Linux finds windows through the display named by DISPLAY; without one no window is found.
bool noDisplay() {
#ifdef _WIN32
  return false;
#else
  return getenv("DISPLAY") == nullptr;
#endif
}

// Ends the player by name in the two steps of the hand-over: target is the process asked to
// end, and it ends.
void expectEnds(const std::string& name, Player& target) {
  SCOPED_TRACE(name);
  auto ending = zemvo::platform::endPlayer(Text(name.c_str()));
  EXPECT_EQ(ending.processId(), target.process->id());
  zemvo::platform::finishEndingPlayer(ending);
  EXPECT_TRUE(target.process->waitEnded(kPatience));
}

// Whether the file opens for writing now (Linux: without waiting for the file to be let go).
bool opensForWriting(const fs::path& path) {
#ifdef _WIN32
  HANDLE h = CreateFileA(path.string().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
#else
  const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
  if (fd < 0) return false;
  close(fd);
#endif
  return true;
}

std::vector<std::string> startedLines(const fs::path& folder) {
  return zemvo::testing::readLines((folder / "started.txt").string());
}

// ---- the program file ------------------------------------------------------------------

TEST(ProgramFile, OpensTheFileTheCommandLineNames) {
  const fs::path folder = freshFolder("open");
  copyProgram("a", folder / "plain.exe");
  copyProgram("a", folder / "two.dots.exe");
  copyProgram("a", folder / "exactly.v2");
  fs::create_directories(folder / "folder.exe");
  struct Row {
    const char* given;
    const char* opened;  // nullptr: does not open
  } rows[] = {
      {"plain", "plain.exe"},       {"plain.exe", "plain.exe"},
      {"PLAIN", "PLAIN.exe"},       {"two.dots", nullptr},
      {"exactly.v2", "exactly.v2"}, {"folder", nullptr},
      {"missing", nullptr},         {"", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.given);
    const Text given = concatText(windowsForm(folder), "\\", row.given);
    const auto file = zemvo::platform::ProgramFile::open(given);
#ifndef _WIN32
    // Linux names are exact: "PLAIN.exe" is another file.
    if (std::string(row.given) == "PLAIN") {
      EXPECT_FALSE(file.isOpen());
      continue;
    }
#endif
    EXPECT_EQ(file.isOpen(), row.opened != nullptr);
    if (row.opened) {
      EXPECT_EQ(file.path(), concatText(windowsForm(folder), "\\", row.opened));
    }
  }
}

// 0x80 is one character (the euro sign) for the system: the backslash after it ends the
// folder, and the last name has no dot.
TEST(ProgramFile, TheExtensionRuleFindsTheLastNameAsTheSystemDoes) {
  using zemvo::platform::programPathWithExtension;
  EXPECT_EQ(programPathWithExtension("C:\\d.x\x80\\a"), Text("C:\\d.x\x80\\a.exe"));
  EXPECT_EQ(programPathWithExtension("C:\\d\x80\\"), Text());
  EXPECT_EQ(programPathWithExtension("C:\\d\\\x95\\.x"), Text("C:\\d\\\x95\\.x"));
}

// Between the open and the start nobody can write the file, and a file put in its place
// is not what starts.
TEST(ProgramFile, StartsTheBytesThatWereOpenedWhateverHappensToThePath) {
  const fs::path folder = freshFolder("start");
  const fs::path program = copyProgram("a", folder / "New Player.exe");
  const fs::path other = copyProgram("b", folder / "other.exe");
  const Text path = windowsForm(folder / "New Player");
  const auto file = zemvo::platform::ProgramFile::open(path);
  ASSERT_TRUE(file.isOpen());

  EXPECT_FALSE(opensForWriting(program));
  std::error_code replaced;
  fs::rename(other, program, replaced);
#ifdef _WIN32
  EXPECT_TRUE(replaced) << "the held file could be replaced";
#endif

  std::string error;
  ASSERT_TRUE(zemvo::platform::startProgram(file, concatText("\"", file.path(), "\""), &error))
      << error;
  ASSERT_TRUE(zemvo::testing::waitForFile((folder / "started.txt").string(), kPatience));
  EXPECT_EQ(startedLines(folder), std::vector<std::string>{"started A"});
}

TEST(ProgramFile, AFileThatCannotRunIsAFailedStart) {
  const fs::path folder = freshFolder("junk");
  writeFile(folder / "junk.exe", "not a program\n");
  const auto file = zemvo::platform::ProgramFile::open(windowsForm(folder / "junk"));
  ASSERT_TRUE(file.isOpen());
  std::string error;
  EXPECT_FALSE(zemvo::platform::startProgram(file, concatText("\"", file.path(), "\""), &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(zemvo::platform::startProgram(zemvo::platform::ProgramFile(), "\"x\"", &error));
}

// ---- ending the player -------------------------------------------------------------------

TEST(EndPlayer, EndsTheProcessOfThatNameInAnyLetterCase) {
  const fs::path folder = freshFolder("case");
  for (const bool upper : {true, false}) {
    const std::string name = uniqueName("caseplayer") + ".exe";
    Player player(folder, name);
    ASSERT_TRUE(player.waitReady());
    const std::string asked = upper ? upperCase(name) : name;
    expectEnds(asked, player);
  }
}

TEST(EndPlayer, AWindowTitledWithTheNameWinsOverTheImageName) {
  if (noDisplay()) GTEST_SKIP() << "no display";
  const fs::path folder = freshFolder("title");
  const fs::path second = folder / "second";
  fs::create_directories(second);
#ifdef _WIN32
  const char* titles[] = {"title="};
#else
  // The EWMH title, and a window that has only the old WM_NAME.
  const char* titles[] = {"title=", "wm-name="};
#endif
  for (const std::string title : titles) {
    SCOPED_TRACE(title);
    // Two processes of the name; the walk would meet the one without a window first.
    const std::string name = uniqueName("titled") + ".exe";
    Player byImage(folder, name);
    ASSERT_TRUE(byImage.waitReady());
    Player byWindow(second, name, {title + name});
    ASSERT_TRUE(byWindow.waitReady());
    expectEnds(name, byWindow);
    EXPECT_FALSE(byImage.process->ended());
  }
}

// Any program may title a window with the name (Windows compares titles without regard to
// case; on Linux any client may set any _NET_WM_PID): a window whose process is not one of
// the name is passed over, and the process of the name ends instead.
TEST(EndPlayer, AWindowOfAnotherProgramIsPassedOver) {
  if (noDisplay()) GTEST_SKIP() << "no display";
  const fs::path folder = freshFolder("decoy");
  const std::string name = uniqueName("decoyed") + ".exe";
  Player victim(folder, uniqueName("victim") + ".exe");
  ASSERT_TRUE(victim.waitReady());
#ifdef _WIN32
  Player decoy(folder, uniqueName("decoy") + ".exe", {"title=" + upperCase(name)});
#else
  Player decoy(folder, uniqueName("decoy") + ".exe",
               {"pid=" + std::to_string(victim.process->id()), "title=" + name});
#endif
  ASSERT_TRUE(decoy.waitReady());
  Player player(folder, name);
  ASSERT_TRUE(player.waitReady());
  expectEnds(name, player);
  EXPECT_FALSE(decoy.process->ended());
  EXPECT_FALSE(victim.process->ended());
}

// A window of the updater's own titled with the name: the search goes on to the walk.
TEST(EndPlayer, TheUpdatersOwnWindowDoesNotStopTheSearch) {
  if (noDisplay()) GTEST_SKIP() << "no display";
  const fs::path folder = freshFolder("own");
  const std::string name = uniqueName("own") + ".exe";
#ifdef _WIN32
  HWND own = zemvo::testing::showTitledWindow(name);
  ASSERT_NE(own, nullptr);
#else
  // A window that names this process as its owner.
  Player own(folder, uniqueName("owner") + ".exe",
             {"pid=" + std::to_string(zemvo::testing::ownProcessId()), "title=" + name});
  ASSERT_TRUE(own.waitReady());
#endif
  Player player(folder, name);
  ASSERT_TRUE(player.waitReady());
  expectEnds(name, player);
#ifdef _WIN32
  DestroyWindow(own);
#endif
}

TEST(EndPlayer, OfTwoProcessesOfTheNameOnlyOneEnds) {
  const fs::path folder = freshFolder("two");
  const fs::path second = folder / "second";
  fs::create_directories(second);
  const std::string name = uniqueName("twin") + ".exe";
  Player first(folder, name);
  ASSERT_TRUE(first.waitReady());
  Player other(second, name);
  ASSERT_TRUE(other.waitReady());
  auto ending = zemvo::platform::endPlayer(Text(name.c_str()));
  const long long endedId = ending.processId();
  zemvo::platform::finishEndingPlayer(ending);
  Player& ended = endedId == first.process->id() ? first : other;
  Player& left = &ended == &first ? other : first;
  EXPECT_TRUE(ended.process->waitEnded(kPatience));
  EXPECT_FALSE(left.process->ended());
#ifndef _WIN32
  // The process walk goes in ascending id order.
  EXPECT_EQ(endedId, std::min(first.process->id(), other.process->id()));
#endif
}

TEST(EndPlayer, NoPlayerOrNoNameEndsNothing) {
  for (const Text& name : {Text(), Text(""), Text(uniqueName("absent").c_str())}) {
    auto ending = zemvo::platform::endPlayer(name);
    EXPECT_EQ(ending.processId(), 0);
    zemvo::platform::finishEndingPlayer(ending);
  }
}

#ifdef _WIN32
// A record may name a program of the system (Exe=explorer.exe, the user's shell) or the
// updater itself: neither is ended. The stand-in runs from a folder under %SystemRoot%.
TEST(EndPlayer, ASystemProgramOrTheUpdaterItselfIsPassedOver) {
  char windows[MAX_PATH] = {};
  ASSERT_GT(GetSystemWindowsDirectoryA(windows, MAX_PATH), 0u);
  const fs::path folder = fs::path(windows) / ("zemvo " + uniqueName("system"));
  fs::create_directories(folder);
  madeFolders().push_back(folder);
  const std::string name = uniqueName("shell") + ".exe";
  Player player(folder, name);
  ASSERT_TRUE(player.waitReady());
  char own[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameA(nullptr, own, MAX_PATH), 0u);
  for (const std::string& asked : {name, upperCase(name), fs::path(own).filename().string()}) {
    auto ending = zemvo::platform::endPlayer(Text(asked.c_str()));
    EXPECT_EQ(ending.processId(), 0) << asked;
    zemvo::platform::finishEndingPlayer(ending);
  }
  EXPECT_FALSE(player.process->ended());
}
#endif

#ifndef _WIN32
TEST(EndPlayer, APlayerThatIgnoresTheRequestIsEndedAfterTheWait) {
  const fs::path folder = freshFolder("stubborn");
  const std::string name = uniqueName("stubborn") + ".exe";
  Player player(folder, name, {"ignore-term"});
  ASSERT_TRUE(player.waitReady());
  auto ending = zemvo::platform::endPlayer(Text(name.c_str()));
  ASSERT_EQ(ending.processId(), player.process->id());
  zemvo::platform::pauseMilliseconds(500);
  EXPECT_FALSE(player.process->ended());
  zemvo::platform::finishEndingPlayer(ending);
  EXPECT_TRUE(player.process->waitEnded(kPatience));
}

TEST(EndPlayer, AProcessOfAnotherUserIsPassedOver) {
  if (geteuid() != 0) GTEST_SKIP() << "starting a process of another user needs root";
  // The checkout may lie where the other user cannot go (a clone in /root, or in a folder of
  // mode 0700): its player runs from the system's temporary folder, open to every user.
  const fs::path folder = fs::temp_directory_path() / ("zemvo hand over " + uniqueName("user"));
  fs::remove_all(folder);
  fs::create_directories(folder);
  madeFolders().push_back(folder);
  fs::permissions(folder, fs::perms::all);
  const std::string name = uniqueName("foreign") + ".exe";
  Player player(folder, name, {}, 65534);
  ASSERT_TRUE(player.waitReady());
  auto ending = zemvo::platform::endPlayer(Text(name.c_str()));
  EXPECT_EQ(ending.processId(), 0);
  zemvo::platform::finishEndingPlayer(ending);
  EXPECT_FALSE(player.process->ended());
}
#endif

#ifndef _WIN32
// A FIFO at the program's path is refused without waiting for a writer (the open would
// otherwise hold the task's thread for ever); a link at a download's temporary name is not
// followed.
TEST(ProgramFile, AFifoOrALinkIsRefusedWithoutWaiting) {
  const fs::path folder = freshFolder("fifo");
  ASSERT_EQ(mkfifo((folder / "New Player.exe").c_str(), 0600), 0);
  std::atomic<bool> returned{false};
  bool opened = true;
  std::thread opener([&] {
    opened = zemvo::platform::ProgramFile::open(windowsForm(folder / "New Player")).isOpen();
    returned = true;
  });
  const bool inTime = zemvo::testing::waitUntil([&] { return returned.load(); });
  if (!inTime) {
    // Let the blocked open go, so the test can end.
    const int writer = ::open((folder / "New Player.exe").c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
  opener.join();
  EXPECT_TRUE(inTime) << "the open waited for a writer";
  EXPECT_FALSE(opened);

  copyProgram("a", folder / "victim.exe");
  fs::create_symlink(folder / "victim.exe", folder / "New Player.exe.part");
  EXPECT_FALSE(
      zemvo::platform::ProgramFile::openDownloaded(windowsForm(folder / "New Player.exe.part"))
          .isOpen());
}
#endif

// ---- the hand-over in a child program -----------------------------------------------------

struct HandOverCase {
  const char* label;
  const char* releaseName;  // nullptr: absent
  const char* fileName;     // the file put in the run directory; nullptr: none
  const char* fileVariant;  // its bytes (copyProgram)
  const char* mode;         // "check", "swap", "signed" or "signed-exact" (handover_child)
  bool withPlayer;
  enum Outcome {
    startsA,     // variant A starts and the player is ended
    playerKept,  // nothing starts and the player still runs
    startFails,  // the player is ended, the start fails: nothing runs
  } outcome;
  const char* accepted = "a";  // the bytes the check accepts (modes "check" and "swap")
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
  const bool withSignature =
      std::string(c.mode) == "signed" || std::string(c.mode) == "download-signed";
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
  const std::string mode = c.mode;
  const bool download = mode.rfind("download", 0) == 0;
  // A download comes with its control file, which goes only once the file is placed or
  // removed.
  const fs::path controlFile = runDir / (std::string(c.fileName ? c.fileName : "") + ".ctl");
  if (download) std::ofstream(controlFile) << "the download's record\n";
#ifndef _WIN32
  if (c.fileMode != 0) fs::permissions(runDir / c.fileName, static_cast<fs::perms>(c.fileMode));
#endif
  if (mode == "swap" || mode == "download-swap")
    copyProgram("b", runDir / (std::string(c.fileName) + ".other"));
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
      {tracePath.string(), c.mode, playerName, c.releaseName ? c.releaseName : "-",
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
  if (mode == "swap" || mode == "download-swap") {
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
    } else if (mode != "download-swap") {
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
    } else if (c.fileMode == 0 && mode != "download-swap") {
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
        HandOverCase{"checked", "New Player", "New Player.exe", "a", "check", true,
                     HandOverCase::startsA},
        HandOverCase{"checked_no_player", "New Player", "New Player.exe", "a", "check", false,
                     HandOverCase::startsA},
        HandOverCase{"dot_in_release_name", "New.Player", "New.Player.exe", "a", "check", true,
                     HandOverCase::playerKept},
        HandOverCase{"absent_release_name", nullptr, ".exe", "a", "check", true,
                     HandOverCase::playerKept},
        HandOverCase{"not_checked", "New Player", "New Player.exe", "b", "check", true,
                     HandOverCase::playerKept},
        HandOverCase{"missing_file", "New Player", nullptr, "a", "check", true,
                     HandOverCase::playerKept},
        HandOverCase{"swapped_after_check", "New Player", "New Player.exe", "a", "swap", true,
                     HandOverCase::startsA},
        HandOverCase{"signed", "New Player", "New Player.exe", "signed-a", "signed", true,
                     HandOverCase::startsA},
        HandOverCase{"unsigned", "New Player", "New Player.exe", "unsigned-a", "signed", true,
                     HandOverCase::playerKept},
        HandOverCase{"other_publisher", "New Player", "New Player.exe", "signed-other-a", "signed",
                     true, HandOverCase::playerKept},
        HandOverCase{"download_over_older_copy", "New Player", "New Player.exe.part", "a",
                     "download", true, HandOverCase::startsA, "a", "b"},
        HandOverCase{"download_refused_over_older_copy", "New Player", "New Player.exe.part", "b",
                     "download", true, HandOverCase::playerKept, "a", "a"},
#ifdef _WIN32
        // Linux replaces a name whatever holds the old file open.
        HandOverCase{"download_over_held_older_copy", "New Player", "New Player.exe.part", "a",
                     "download", true, HandOverCase::startsA, "a", "b", true, "New Player(1).exe"},
        HandOverCase{"download_swapped_after_check", "New Player", "New Player.exe.part", "a",
                     "download-swap", true, HandOverCase::startsA, "a", "b"},
#else
        // The swapped-in file is not placed, and the checked one cannot be.
        HandOverCase{"download_swapped_after_check", "New Player", "New Player.exe.part", "a",
                     "download-swap", true, HandOverCase::playerKept, "a", "b"},
        // Others could have changed it after the check: it is never taken, nor removed.
        HandOverCase{"download_others_may_write", "New Player", "New Player.exe.part", "a",
                     "download", true, HandOverCase::playerKept, "a", "a", false, "", "2.0.1",
                     0666},
#endif
        HandOverCase{"download_signed_over_older_copy", "New Player", "New Player.exe.part",
                     "signed-a", "download-signed", true, HandOverCase::startsA, "a", "b"},
        HandOverCase{"download_unsigned_over_older_copy", "New Player", "New Player.exe.part",
                     "unsigned-a", "download-signed", true, HandOverCase::playerKept, "a",
                     "signed-a"},
        // The signature must name the notice's version: an older release, a program that
        // names none, or a notice that promises another are refused like an unsigned one.
        HandOverCase{"signed_older_version", "New Player", "New Player.exe", "signed-old-b",
                     "signed", true, HandOverCase::playerKept},
        HandOverCase{"signed_without_version", "New Player", "New Player.exe",
                     "signed-unversioned-c", "signed", true, HandOverCase::playerKept},
        HandOverCase{"signed_other_than_promised", "New Player", "New Player.exe", "signed-a",
                     "signed", true, HandOverCase::playerKept, "a", nullptr, false, "", "2.0.2"},
        HandOverCase{"signed_version_written_otherwise", "New Player", "New Player.exe", "signed-a",
                     "signed", true, HandOverCase::startsA, "a", nullptr, false, "", "2.0.1.0"},
        HandOverCase{"download_signed_older_version_over_older_copy", "New Player",
                     "New Player.exe.part", "signed-old-b", "download-signed", true,
                     HandOverCase::playerKept, "a", "signed-a"},
        HandOverCase{"signed_but_missing", "New Player", nullptr, "signed-a", "signed", true,
                     HandOverCase::playerKept},
        HandOverCase{"checked_but_cannot_run", "New Player", "New Player.exe", "junk", "check",
                     true, HandOverCase::startFails, "junk"}),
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
