// Ending the player by name: by its window's title first, then by its image name, never a
// process of another program, of another user or of the system, and only one of the name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/support/stand_in_player.h"

#ifdef _WIN32
#include <windows.h>

#include "tests/support/titled_window_windows.h"
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using zemvo::Text;
using namespace zemvo::testing;

namespace {

std::string upperCase(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), ::toupper);
  return s;
}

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

}  // namespace
