// The program-wide state, the download objects' defaults, the settings, and the window's
// will-be-destroyed handler and the exit routine each ending a worker that is still writing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "app/shell.h"
#include "delivery/download_task.h"
#include "downloader/downloader.h"
#include "platform/thread.h"
#include "state/settings.h"
#include "state/state.h"
#include "state/task_values.h"
#include "tests/support/fake_window.h"
#include "tests/support/wait.h"

namespace zemvo {
namespace {

using namespace std::chrono_literals;

TEST(DownloadObjects, StartWithTheDefaultTaskValuesAndAnEmptyHandle) {
  initTaskParam();
  ASSERT_TRUE(updaterState.taskParam);
  ASSERT_TRUE(updaterState.downloader);
  const TaskParam& p = *updaterState.taskParam;
  EXPECT_EQ(p.taskFlags, 1);
  // Fields 2, 3 and 16 are empty strings of their own; 19 and 20 hold no Text.
  for (const Text* own : {&p.remoteUrl, &p.localPath, &p.uploadName}) {
    EXPECT_FALSE(own->isNull());
    EXPECT_TRUE(own->empty());
  }
  EXPECT_TRUE(p.httpProxy.isNull());
  EXPECT_TRUE(p.referer.isNull());
  EXPECT_EQ(p.ftpUser, Text("anonymous"));
  EXPECT_EQ(p.ftpPassword, settings().ftpPassword);
  EXPECT_FALSE(p.ftpPassword.empty());
  EXPECT_EQ(p.imageExtensions, Text(".exe|.rar|.zip|.gif|.jpg|.mp3|.rm"));
  const std::int32_t numbers[] = {p.connectionCount,  p.speedLimit,     p.connectTimeout,
                                  p.sendTimeout,      p.receiveTimeout, p.stopWait,
                                  p.receiveBlockSize, p.sendBlockSize,  p.ftpTransferType};
  const std::int32_t expected[] = {1, 0, 20000, 20000, 20000, 1000, 20480, 1024, 1};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(numbers[i], expected[i]) << "number " << i;
  EXPECT_EQ(p.messageRoutine, nullptr);
  EXPECT_EQ(p.eventRoutine, nullptr);
  EXPECT_EQ(updaterState.downloader->task, nullptr);
  EXPECT_EQ(doneLength(*updaterState.downloader), 0);
  releaseState();
}

TEST(ReleaseState, FreesEveryFieldAndTheDownloadObjectsAndIsSafeOnAnEmptyState) {
  releaseState();  // never filled
  initTaskParam();
  UpdaterState& s = updaterState;
  for (Text* field : {&s.configPath, &s.mainExeName, &s.installedVersion, &s.noticeUrl,
                      &s.noticeText, &s.releaseName, &s.releaseVersion, &s.releaseStatus,
                      &s.releaseAddress, &s.releaseWebsite, &s.releaseNotes}) {
    *field = Text("value");
  }
  releaseState();
  for (const Text* field : {&s.configPath, &s.mainExeName, &s.installedVersion, &s.noticeUrl,
                            &s.noticeText, &s.releaseName, &s.releaseVersion, &s.releaseStatus,
                            &s.releaseAddress, &s.releaseWebsite, &s.releaseNotes}) {
    EXPECT_TRUE(field->empty());
  }
  EXPECT_FALSE(s.taskParam);
  EXPECT_FALSE(s.downloader);
  releaseState();  // and again
}

TEST(Settings, CommandLineOverridesTheDefaultsAndHelpNeverShowsThePassword) {
  const Settings defaults = settings();
  const char* none[] = {"zemvo-updater"};
  EXPECT_EQ(parseCommandLine(1, none).action, CommandLineAction::run);
  EXPECT_EQ(settings().noticeUrl, defaults.noticeUrl);

  const char* given[] = {"zemvo-updater", "--notice-url=http://a.example/n.html",
                         "--publisher=Other Co", "--ftp-password=s3cret@x.cn"};
  EXPECT_EQ(parseCommandLine(4, given).action, CommandLineAction::run);
  EXPECT_EQ(settings().noticeUrl, Text("http://a.example/n.html"));
  EXPECT_EQ(settings().publisher, Text("Other Co"));
  EXPECT_EQ(settings().ftpPassword, Text("s3cret@x.cn"));
  const std::string help = helpText();
  EXPECT_EQ(help.find("s3cret"), std::string::npos);
  EXPECT_NE(help.find("set, not shown"), std::string::npos);
  EXPECT_NE(help.find("http://a.example/n.html"), std::string::npos);

  // The options are UTF-8 and their values become code page 936 Texts, exactly.
  const char* chinese[] = {"zemvo-updater", "--publisher=Zemvo \xE8\xBD\xAF\xE4\xBB\xB6"};  // 软件
  EXPECT_EQ(parseCommandLine(2, chinese).action, CommandLineAction::run);
  EXPECT_EQ(settings().publisher, Text("Zemvo \xC8\xED\xBC\xFE"));  // 软件
  const char* hangul[] = {"zemvo-updater", "--publisher=\xEC\x8B\xA4"};
  const CommandLineResult unheld = parseCommandLine(2, hangul);
  EXPECT_EQ(unheld.action, CommandLineAction::invalid);
  EXPECT_NE(unheld.message.find("code page 936 cannot hold"), std::string::npos) << unheld.message;

  const char* cleared[] = {"zemvo-updater", "--ftp-password="};
  parseCommandLine(2, cleared);
  EXPECT_NE(helpText().find("not set"), std::string::npos);

  const char* help1[] = {"zemvo-updater", "--help"};
  const char* version[] = {"zemvo-updater", "--version"};
  const char* unknown[] = {"zemvo-updater", "--publisher=X", "--bogus"};
  EXPECT_EQ(parseCommandLine(2, help1).action, CommandLineAction::showHelp);
  EXPECT_EQ(parseCommandLine(2, version).action, CommandLineAction::showVersion);
  const CommandLineResult bad = parseCommandLine(3, unknown);
  EXPECT_EQ(bad.action, CommandLineAction::invalid);
  EXPECT_NE(bad.message.find("--bogus"), std::string::npos);
  // A rejected command line changes nothing.
  EXPECT_NE(settings().publisher, Text("X"));
  // A mistyped option is named without its value, which may be a password.
  const char* mistyped[] = {"zemvo-updater", "--ftp-pasword=hunter2x"};
  const CommandLineResult typo = parseCommandLine(2, mistyped);
  EXPECT_EQ(typo.action, CommandLineAction::invalid);
  EXPECT_NE(typo.message.find("'--ftp-pasword'"), std::string::npos) << typo.message;
  EXPECT_EQ(typo.message.find("hunter2x"), std::string::npos) << typo.message;
}

TEST(Settings, ProxyOptionTakesItsThreeFormsAndNeverShowsThePassword) {
  const char* given[] = {"zemvo-updater", "--proxy=http://me:pa55word@proxy.example:3128"};
  ASSERT_EQ(parseCommandLine(2, given).action, CommandLineAction::run);
  EXPECT_EQ(settings().proxy.mode, ProxyAccess::Mode::given);
  EXPECT_EQ(proxyServer(settings().proxy), "proxy.example:3128");
  EXPECT_EQ(settings().proxy.password, "pa55word");
  const std::string help = helpText();
  EXPECT_NE(help.find("http://me:***@proxy.example:3128"), std::string::npos) << help;
  EXPECT_EQ(help.find("pa55word"), std::string::npos);
  // The download's task takes the setting.
  EXPECT_EQ(proxyServer(defaultTaskParam().proxyAccess), "proxy.example:3128");

  // A value that is none of the forms changes nothing, and is not shown.
  const char* bad[] = {"zemvo-updater", "--proxy=socks5://me:pa55word@proxy:1080"};
  const CommandLineResult refused = parseCommandLine(2, bad);
  EXPECT_EQ(refused.action, CommandLineAction::invalid);
  EXPECT_EQ(refused.message.find("pa55word"), std::string::npos) << refused.message;
  EXPECT_EQ(settings().proxy.mode, ProxyAccess::Mode::given);

  const char* direct[] = {"zemvo-updater", "--proxy=direct"};
  ASSERT_EQ(parseCommandLine(2, direct).action, CommandLineAction::run);
  EXPECT_EQ(settings().proxy.mode, ProxyAccess::Mode::direct);
  const char* system[] = {"zemvo-updater", "--proxy=system"};
  ASSERT_EQ(parseCommandLine(2, system).action, CommandLineAction::run);
  EXPECT_EQ(settings().proxy.mode, ProxyAccess::Mode::system);
}

std::atomic<int> gWorkerWrites{0};
std::atomic<bool> gWorkerEnded{false};

// Writes the window and the state as the release check does, until it is stopped.
void busyReleaseCheck() {
  for (;;) {
    const bool wrote = platform::runUnlessStopped([] {
      const int n = gWorkerWrites.fetch_add(1) + 1;
      updaterState.releaseNotes = toText(n);
      platform::setLabelText(platform::Label::notes, updaterState.releaseNotes);
    });
    if (!wrote) break;
    std::this_thread::sleep_for(1ms);
  }
  gWorkerEnded = true;
}

// A release-check worker that is writing the window and the state, at least 20 writes in.
class WritingWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::resetFakeWindow();
    gWorkerWrites = 0;
    gWorkerEnded = false;
    initTaskParam();
    updaterState.checkThread = platform::startThread(busyReleaseCheck);
    ASSERT_NE(updaterState.checkThread, nullptr);
    ASSERT_TRUE(testing::waitUntil([] { return gWorkerWrites.load() >= 20; }));
  }
  void TearDown() override {
    updaterState.checkThread = nullptr;
    releaseState();
  }
  static bool workerEnds() {
    return testing::waitUntil([] { return gWorkerEnded.load(); });
  }
};

TEST_F(WritingWorker, WindowClosingEndsItSoThatItWritesNothingMore) {
  onMainWindowClosing();
  const int changes = testing::fakeLabelChanges();
  const std::string notes(updaterState.releaseNotes.view());
  ASSERT_TRUE(workerEnds());
  EXPECT_EQ(testing::fakeLabelChanges(), changes);
  EXPECT_EQ(std::string(updaterState.releaseNotes.view()), notes);
  EXPECT_EQ(testing::fakeLabelText(platform::Label::notes), notes);

  // A finished worker, and no worker at all: nothing happens.
  onMainWindowClosing();
  updaterState.checkThread = nullptr;
  onMainWindowClosing();
}

// The exit routine stops the worker itself: an end that did not come through the window's
// close (an end request from another thread) frees nothing under a worker still writing.
TEST_F(WritingWorker, ExitRoutineStopsItBeforeFreeing) {
  releaseState();
  const int changes = testing::fakeLabelChanges();
  ASSERT_TRUE(workerEnds());
  EXPECT_EQ(testing::fakeLabelChanges(), changes);
  EXPECT_TRUE(updaterState.releaseNotes.empty());
  EXPECT_FALSE(updaterState.downloader);
}

}  // namespace
}  // namespace zemvo
