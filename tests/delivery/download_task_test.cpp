// The update download's start, progress display and event answers, with the window
// stand-in and the state's own Download handle: no network, no hand-over (a recorder takes
// its place).
#include "delivery/download_task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "delivery/update_status.h"
#include "downloader/control_file.h"
#include "downloader/downloader.h"
#include "downloader/engine.h"
#include "platform/file_writer.h"
#include "platform/system.h"
#include "state/state.h"
#include "tests/downloader/scripted_transport.h"
#include "tests/support/fake_window.h"
#include "tests/support/wait.h"

namespace zemvo {
namespace {

using platform::Label;

// " 更新进度：" in code page 936.
const std::string kProgress = " \xB8\xFC\xD0\xC2\xBD\xF8\xB6\xC8\xA3\xBA";
const std::string kFailed(stageText(UpdateStage::downloadFailed).view());

// The routine's answer to one event of a known kind, as the downloader raises it.
int raiseEvent(EventKind kind, std::int32_t value) {
  return onDownloadEvent(static_cast<std::int32_t>(kind), 0, value, 0, 0);
}

// Filled on the task's thread by a real task, on the test's own by direct events.
std::mutex gHandOverMutex;
std::condition_variable gHandOverChanged;
std::vector<std::string> gHandedOver;
// "downloaded|target" for each hand-over.
void recordHandOver(const Text& downloaded, const Text& target) {
  std::lock_guard<std::mutex> lock(gHandOverMutex);
  gHandedOver.push_back(std::string(downloaded.view()) + "|" + std::string(target.view()));
  gHandOverChanged.notify_all();
}

class DownloadTask : public ::testing::Test {
 protected:
  void SetUp() override {
    initTaskParam();
    updaterState.totalSize.store(0.0);
    updaterState.releaseName = Text("player2");
    // No scheme: addTask refuses it, so no task runs beside the events these cases raise.
    updaterState.releaseAddress = Text("dl/player2.exe");
    // As after a check that found an update.
    resetStage();
    showStage(UpdateStage::downloading);
    testing::resetFakeWindow();
    gHandedOver.clear();
    setHandOverRoutine(recordHandOver);
  }
  void TearDown() override {
    setHandOverRoutine(nullptr);
    releaseDownloadObjects();
  }
};

TEST_F(DownloadTask, StartSetsTheTaskValues) {
  startUpdateDownload();
  const TaskParam& p = *updaterState.taskParam;
  EXPECT_EQ(p.taskFlags, 0x1000);
  EXPECT_EQ(p.remoteUrl, updaterState.releaseAddress);
  EXPECT_EQ(p.localPath, concatText(platform::programFolder(), "\\player2.exe"));
  EXPECT_FALSE(platform::programFolder().empty());
  const std::int32_t numbers[] = {p.connectionCount, p.connectTimeout,   p.sendTimeout,
                                  p.receiveTimeout,  p.receiveBlockSize, p.stopWait,
                                  p.speedLimit,      p.sendBlockSize,    p.ftpTransferType};
  const std::int32_t expected[] = {10, 5000, 5000, 10000, 10240, 1000, 0, 1024, 1};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(numbers[i], expected[i]) << "number " << i;
  EXPECT_EQ(p.eventRoutine, &onDownloadEvent);
  EXPECT_EQ(p.ftpUser, Text("anonymous"));
  EXPECT_TRUE(p.httpProxy.isNull());
  EXPECT_TRUE(p.referer.isNull());
}

TEST_F(DownloadTask, ANullAddressStaysNullAndAnEmptyNameGivesDotExe) {
  updaterState.releaseAddress = Text();
  updaterState.releaseName = Text();
  startUpdateDownload();
  EXPECT_TRUE(updaterState.taskParam->remoteUrl.isNull());
  EXPECT_EQ(updaterState.taskParam->localPath, concatText(platform::programFolder(), "\\.exe"));
}

// A usable address (a port that refuses: the task keeps retrying until it is stopped).
const char kUsableAddress[] = "http://127.0.0.1:1/dl/player2.exe";

TEST_F(DownloadTask, AUsableAddressAndAPlainNameAddTheTask) {
  downloader::DownloaderSettings& engine = downloader::defaultDownloaderSettings();
  const downloader::DownloaderSettings saved = engine;
  engine.retryCount = 0;
  // The connection is refused without the network library (a task thread that used it
  // would still be ending its per-thread state when the program exits, and the leak check at
  // exit would count that state as lost), and only once the case has seen the task held.
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int requests = 0;
  };
  auto gate = std::make_shared<Gate>();
  engine.transport = [gate](const platform::TransferRequest& request, const platform::TransferSink&,
                            const platform::TransferCancel& cancel) {
    EXPECT_EQ(request.url, kUsableAddress);
    std::unique_lock<std::mutex> lock(gate->mutex);
    ++gate->requests;
    while (!gate->open && !cancel.cancelled()) {
      gate->changed.wait_for(lock, std::chrono::milliseconds(10));
    }
    platform::TransferOutcome refused;
    refused.error = "connection refused";
    return refused;
  };
  updaterState.releaseAddress = Text(kUsableAddress);
  startUpdateDownload();
  EXPECT_TRUE(downloader::holdsTask(*updaterState.downloader));
  // Read while the request is held: once it is let go the task ends and stops the timer.
  EXPECT_EQ(testing::fakeTimerInterval(), 100);
  {
    std::lock_guard<std::mutex> lock(gate->mutex);
    gate->open = true;
    gate->changed.notify_all();
  }
  // The refused connection ends the task, which hands no file over: the download is shown
  // as failed, with the task's reason. The case waits for that end, so that no event of its
  // task reaches the next case.
  EXPECT_TRUE(testing::waitUntil([] { return currentStage() == UpdateStage::downloadFailed; }));
  engine = saved;
  {
    std::lock_guard<std::mutex> lock(gate->mutex);
    EXPECT_GE(gate->requests, 1);
  }
  EXPECT_TRUE(testing::waitUntil([] { return testing::fakeTimerInterval() == 0; }));
  EXPECT_EQ(testing::fakeLabelText(Label::status), kFailed);
  // The cause in the window's own words and that nothing changed, then the task's line.
  const std::string notes = testing::fakeLabelText(Label::notes);
  EXPECT_EQ(
      notes.rfind("\xCE\xDE\xB7\xA8\xC1\xAC\xBD\xD3\xB7\xFE\xCE\xF1\xC6\xF7", 0),  // 无法连接服务器
      0u)
      << notes;
  EXPECT_NE(
      notes.find("\xD2\xD1\xB1\xA3\xC1\xF4\xD4\xAD\xD3\xD0\xB0\xE6\xB1\xBE"),  // 已保留原有版本
      std::string::npos);
  EXPECT_NE(notes.find("\r\nconnection refused"), std::string::npos) << notes;
  EXPECT_TRUE(gHandedOver.empty());
}

// A task whose tries fail says so at the next tick: the retry count in 标签6 and the last
// failure's reason in 标签7, in place of the notes, which come back once it goes well.
TEST_F(DownloadTask, ARetryingDownloadSaysSoWithTheLastReason) {
  downloader::DownloaderSettings& engine = downloader::defaultDownloaderSettings();
  const downloader::DownloaderSettings saved = engine;
  engine.retryCount = 100000;
  engine.retryInterval = std::chrono::milliseconds(1);
  engine.transport = [](const platform::TransferRequest&, const platform::TransferSink&,
                        const platform::TransferCancel&) {
    platform::TransferOutcome refused;
    refused.error = "connection refused";
    return refused;
  };
  showNotes(Text("the notes"));
  updaterState.releaseAddress = Text(kUsableAddress);
  startUpdateDownload();
  engine = saved;
  ASSERT_TRUE(testing::waitUntil(
      [] { return downloader::taskTrouble(*updaterState.downloader).failedTries > 0; }));
  onProgressTimer();
  const std::string retrying = " " + std::string("\xD6\xD8\xCA\xD4 ");  // 重试
  EXPECT_EQ(testing::fakeLabelText(Label::status).rfind(retrying, 0), 0u)
      << testing::fakeLabelText(Label::status);
  // 无法连接服务器或连接中断, then the try's own line.
  EXPECT_EQ(testing::fakeLabelText(Label::notes)
                .rfind("\xCE\xDE\xB7\xA8\xC1\xAC\xBD\xD3\xB7\xFE\xCE\xF1\xC6\xF7\xBB\xF2"
                       "\xC1\xAC\xBD\xD3\xD6\xD0\xB6\xCF\r\nconnection refused",
                       0),
            0u)
      << testing::fakeLabelText(Label::notes);
  EXPECT_EQ(currentStage(), UpdateStage::downloading);
  showProgress(Text(kProgress + "0%"), 0);
  EXPECT_EQ(testing::fakeLabelText(Label::notes), "the notes");
}

// A download that cannot begin (a name that is no plain file name, an address the
// downloader cannot use) is a failed download at once: no task, no display, the reason in
// 标签7, and a late tick of the display does not cover it.
TEST_F(DownloadTask, ADownloadThatCannotBeginIsShownAsFailed) {
  // 更新文件的名称无效 / 更新地址无法下载
  const char* const badName = "\xB8\xFC\xD0\xC2\xCE\xC4\xBC\xFE\xB5\xC4\xC3\xFB\xB3\xC6";
  const char* const badAddress = "\xB8\xFC\xD0\xC2\xB5\xD8\xD6\xB7";
  struct Row {
    const char* name;
    const char* address;
    const char* shown;  // how 标签7 begins
  };
  for (const Row& row :
       {Row{"..\\x", kUsableAddress, badName}, Row{"a/b", kUsableAddress, badName},
        Row{"c:d", kUsableAddress, badName}, Row{"player2", "dl/player2.exe", badAddress},
        Row{"player2", nullptr, badAddress}}) {
    SCOPED_TRACE(std::string(row.name) + " " + (row.address ? row.address : "(null)"));
    initTaskParam();
    resetStage();
    showStage(UpdateStage::downloading);
    testing::resetFakeWindow();
    updaterState.releaseName = Text(row.name);
    updaterState.releaseAddress = row.address ? Text(row.address) : Text();
    startUpdateDownload();
    EXPECT_FALSE(downloader::holdsTask(*updaterState.downloader));
    EXPECT_EQ(updaterState.taskParam->taskFlags, 0x1000);
    EXPECT_EQ(currentStage(), UpdateStage::downloadFailed);
    EXPECT_NE(testing::fakeTimerInterval(), 100);
    onProgressTimer();
    EXPECT_EQ(testing::fakeLabelText(Label::status), kFailed);
    EXPECT_EQ(testing::fakeLabelText(Label::notes).rfind(row.shown, 0), 0u)
        << testing::fakeLabelText(Label::notes);
  }
}

TEST(ProgressPercent, CountsFromTheTotalAndIsZeroBeforeIt) {
  struct Row {
    double done, total;
    std::int32_t percent;
  };
  const Row rows[] = {
      {0, 0, 0},
      {12345, 0, 0},
      {0, 1000, 0},
      {995, 1000, 99},
      {999, 1000, 99},
      {1000, 1000, 100},
      {1, 3, 33},
      {2, 3, 66},
      {3, 3, 100},
      // Beyond 2 GiB, from 64-bit readings: 3 GiB of 6 GiB.
      {3221225472.0, 6442450944.0, 50},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(progressPercent(r.done, r.total), r.percent) << r.done << " of " << r.total;
  }
}

TEST_F(DownloadTask, TimerShowsZeroBeforeTheSizeEvent) {
  onProgressTimer();
  EXPECT_EQ(testing::fakeLabelText(Label::status), kProgress + "0%");
  EXPECT_EQ(testing::fakeBarPosition(), 0);
}

TEST_F(DownloadTask, SizeEventSetsTheTotalAndOtherKindsChangeNothing) {
  EXPECT_EQ(raiseEvent(EventKind::sizeKnown, 1000), 0);
  EXPECT_EQ(updaterState.totalSize.load(), 1000.0);
  EXPECT_EQ(progressPercent(995, updaterState.totalSize.load()), 99);
  EXPECT_EQ(progressPercent(1000, updaterState.totalSize.load()), 100);
  for (std::int32_t kind : {1, 2, 5, 16, 17, 19}) {
    EXPECT_EQ(onDownloadEvent(kind, 0, 77, 0, 0), 0) << kind;
  }
  EXPECT_EQ(updaterState.totalSize.load(), 1000.0);
  EXPECT_EQ(testing::fakeTimerInterval(), -1);
  EXPECT_TRUE(gHandedOver.empty());
  // With the total known and nothing received, the display still reads 0.
  onProgressTimer();
  EXPECT_EQ(testing::fakeLabelText(Label::status), kProgress + "0%");
}

TEST_F(DownloadTask, AnExistingTargetIsReplacedByTheDownload) {
  EXPECT_EQ(raiseEvent(EventKind::targetExists, 1000), 2);
  EXPECT_TRUE(gHandedOver.empty());
}

// No task produced a file here: a kind 4 alone names none (the file at the target would be
// an old one), whatever its value says. That is a failed download, shown once; nothing is
// handed over.
TEST_F(DownloadTask, ATaskThatProducedNoFileIsAFailedDownload) {
  for (const std::int32_t value : {1000, 0}) {
    SCOPED_TRACE(value);
    initTaskParam();
    resetStage();
    showStage(UpdateStage::downloading);
    testing::resetFakeWindow();
    EXPECT_EQ(raiseEvent(EventKind::taskOver, value), 0);
    EXPECT_EQ(testing::fakeTimerInterval(), 0);
    EXPECT_EQ(testing::fakeLabelText(Label::status), kFailed);
    EXPECT_EQ(currentStage(), UpdateStage::downloadFailed);
    const int changes = testing::fakeLabelChanges();
    EXPECT_EQ(raiseEvent(EventKind::taskOver, value), 0);
    EXPECT_EQ(testing::fakeLabelChanges(), changes);
    EXPECT_TRUE(gHandedOver.empty());
    EXPECT_EQ(exitCodeFor(currentStage()), 1);
  }
}

// A whole task over a scripted server, with an old program of the same name in the run
// directory: the download keeps its temporary name and is handed over with the target it
// is meant to become; the old file is untouched until the hand-over has verified the new one,
// and the control file, every byte done, stays until the hand-over has placed or refused it.
TEST_F(DownloadTask, TheDownloadKeepsItsTemporaryNameUntilTheHandOver) {
  const Text folder = concatText(platform::programFolder(), "\\");
  const Text target = concatText(folder, "zemvo-produced-test.exe");
  const Text downloaded = concatText(target, ".part");
  platform::removeFile(downloaded);
  ASSERT_EQ(platform::writeSmallFile(target, "old program"), platform::FileError::none);

  testing::ScriptedServer server(std::string(300000, 'n'));
  downloader::DownloaderSettings& engine = downloader::defaultDownloaderSettings();
  const downloader::DownloaderSettings saved = engine;
  engine.transport = server.transport();
  engine.retryCount = 2;
  engine.retryInterval = std::chrono::milliseconds(1);
  updaterState.releaseName = Text("zemvo-produced-test");
  updaterState.releaseAddress = Text("http://127.0.0.1:1/dl/zemvo-produced-test.exe");
  startUpdateDownload();
  {
    std::unique_lock<std::mutex> lock(gHandOverMutex);
    EXPECT_TRUE(gHandOverChanged.wait_for(lock, std::chrono::minutes(1),
                                          [] { return !gHandedOver.empty(); }));
  }
  engine = saved;
  ASSERT_EQ(gHandedOver.size(), 1u);
  EXPECT_EQ(gHandedOver[0], std::string(downloaded.view()) + "|" + std::string(target.view()));
  EXPECT_EQ(platform::readSmallFile(downloaded, 1 << 20), server.content);
  EXPECT_EQ(platform::readSmallFile(target, 1 << 20), "old program");
  const std::optional<std::string> control =
      platform::readSmallFile(concatText(downloaded, ".ctl"), 1 << 20);
  ASSERT_TRUE(control.has_value());
  const std::optional<downloader::ControlRecord> record = downloader::decodeControl(*control);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->done, (std::vector<downloader::ByteRange>{{0, 300000}}));
  platform::removeFile(concatText(downloaded, ".ctl"));
  // The display's last frame, before the hand-over: the whole file.
  EXPECT_EQ(testing::fakeLabelText(Label::status), kProgress + "100%");
  EXPECT_EQ(testing::fakeBarPosition(), 100);
  EXPECT_EQ(testing::fakeTimerInterval(), 0);
  platform::removeFile(downloaded);
  platform::removeFile(target);
}

TEST_F(DownloadTask, AfterTheWindowClosedTheTasksEndHandsNothingOver) {
  startUpdateDownload();
  testing::resetFakeWindow();
  blockHandOver();
  EXPECT_EQ(raiseEvent(EventKind::taskOver, 500), 0);
  EXPECT_TRUE(gHandedOver.empty());
  EXPECT_EQ(testing::fakeTimerInterval(), -1);
}

TEST_F(DownloadTask, TheExitRoutineBlocksTheHandOverBeforeItStopsTheTask) {
  startUpdateDownload();
  releaseDownloadObjects();
  EXPECT_EQ(raiseEvent(EventKind::taskOver, 500), 0);
  EXPECT_TRUE(gHandedOver.empty());
}

}  // namespace
}  // namespace zemvo
