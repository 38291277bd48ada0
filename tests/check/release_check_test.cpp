// The release check against the loopback recording server: the notice read into the state,
// the new version and the notes shown, and the decision, for every case of the notice's
// rules in one table; then the request on the wire and a check cut short by the window's
// close. The expected texts are written in UTF-8 and converted as the notice is.
#include "check/release_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>

#include "check/release_notice.h"
#include "delivery/download_task.h"
#include "delivery/update_status.h"
#include "http/request.h"
#include "platform/convert.h"
#include "platform/system.h"
#include "platform/thread.h"
#include "state/state.h"
#include "tests/http/recording_client.h"
#include "tests/support/fake_window.h"
#include "tests/support/wait.h"

namespace zemvo {
namespace {

using namespace std::chrono_literals;
using platform::Label;

std::string cp936(const std::string& utf8) { return std::string(utf8ToCp936(Bytes(utf8)).view()); }

std::string page200(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// A fresh state with the download objects made, as after start-up.
void resetState(const std::string& installedUtf8) {
  UpdaterState& s = updaterState;
  for (Text* field :
       {&s.noticeUrl, &s.installedVersion, &s.noticeText, &s.releaseName, &s.releaseVersion,
        &s.releaseStatus, &s.releaseAddress, &s.releaseWebsite, &s.releaseNotes}) {
    *field = Text();
  }
  s.installedVersion = Text(cp936(installedUtf8));
  s.totalSize.store(0.0);
  initTaskParam();
  resetStage();
  testing::resetFakeWindow();
  // A failed try is asked again soon: the cases wait for states, never for the interval.
  releaseCheckSettings().interval = 20ms;
}

std::string shownStage(UpdateStage stage) { return std::string(stageText(stage).view()); }

// failed: no notice could be had (not fetched, or no version or address), so nothing is done.
enum class Outcome { suspended, update, nothing, failed };

struct NoticeCase {
  const char* name;
  std::string page;       // the notice as served, UTF-8; empty: the connection is cut
  std::string installed;  // installedVersion
  // The six fields, UTF-8.
  std::string releaseName, version, status, address, website, notes;
  std::string shownNotes;  // 标签7 before the decision (the suspension replaces it)
  Outcome outcome;
};

void PrintTo(const NoticeCase& c, std::ostream* os) { *os << c.name; }

const std::string kExample =
    "<p>名称：[player2]</p><p>版本：[2.0.1]</p><p>状态：[0]</p><p>地址：[dl/player2.exe]</p>"
    "<p>网站：[home]</p><p>更新内容：[修复播放卡顿</p><p>新增皮肤]</p><p "
    "style=\"color:red\">end</p>";

std::string exampleWith(const std::string& from, const std::string& to) {
  std::string page = kExample;
  page.replace(page.find(from), from.size(), to);
  return page;
}

const std::string kShownExample = "修复播放卡顿\r\n新增皮肤]";

class ReleaseNoticeTable : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(ReleaseNoticeTable, ReadsShowsAndDecides) {
  const NoticeCase& c = GetParam();
  const std::string token = testing::freshToken(c.name);
  testing::script(token,
                  {c.page.empty() ? testing::Answer{"reset", ""} : testing::send(page200(c.page))});
  resetState(c.installed);
  updaterState.noticeUrl = Text(testing::httpBase() + "/" + token + "/notice.html");

  runReleaseCheck();

  const UpdaterState& s = updaterState;
  EXPECT_EQ(std::string(s.noticeText.view()), cp936(c.page));
  EXPECT_EQ(std::string(s.releaseName.view()), cp936(c.releaseName));
  EXPECT_EQ(std::string(s.releaseVersion.view()), cp936(c.version));
  EXPECT_EQ(std::string(s.releaseStatus.view()), cp936(c.status));
  EXPECT_EQ(std::string(s.releaseAddress.view()), cp936(c.address));
  EXPECT_EQ(std::string(s.releaseWebsite.view()), cp936(c.website));
  EXPECT_EQ(std::string(s.releaseNotes.view()), cp936(c.notes));
  EXPECT_EQ(testing::fakeLabelText(Label::newVersion), cp936("新版：" + c.version));
  // A failed check is asked again, twice; anything else once.
  EXPECT_EQ(testing::recordedRequests(token).size(), c.outcome == Outcome::failed ? 3u : 1u);

  // The outcome in 标签6 and 标签7, and the download's start in the task record.
  const std::string label6 = testing::fakeLabelText(Label::status);
  const std::string label7 = testing::fakeLabelText(Label::notes);
  const TaskParam& task = *s.taskParam;
  EXPECT_EQ(task.taskFlags, c.outcome == Outcome::update ? 0x1000 : 1);
  switch (c.outcome) {
    case Outcome::suspended:
      EXPECT_EQ(label6, shownStage(UpdateStage::suspended));
      EXPECT_EQ(label7, std::string(kSuspensionMessage));
      break;
    case Outcome::nothing:
      EXPECT_EQ(label6, shownStage(UpdateStage::upToDate));
      EXPECT_EQ(label7, cp936(c.shownNotes));
      break;
    case Outcome::update:
      // Every address of the table lacks a scheme: the download cannot begin.
      EXPECT_EQ(task.remoteUrl, s.releaseAddress);
      EXPECT_EQ(label6, shownStage(UpdateStage::downloadFailed));
      break;
    case Outcome::failed:
      EXPECT_EQ(label6, shownStage(UpdateStage::checkFailed));
      if (c.page.empty()) {
        // The request's own reason after the words.
        const std::string words = cp936("无法取得更新信息页面：");
        EXPECT_EQ(label7.rfind(words, 0), 0u) << label7;
        EXPECT_GT(label7.size(), words.size());
      } else {
        EXPECT_EQ(label7, cp936("不是更新信息页面"));
      }
      break;
  }
  EXPECT_EQ(currentStage() == UpdateStage::upToDate || currentStage() == UpdateStage::suspended,
            c.outcome == Outcome::nothing || c.outcome == Outcome::suspended);
  EXPECT_NE(testing::fakeTimerInterval(), 100);
  // The parser alone reads the same fields from the same text.
  const ReleaseNotice alone = parseReleaseNotice(s.noticeText);
  EXPECT_EQ(alone.notes, s.releaseNotes);
  EXPECT_EQ(alone.name, s.releaseName);
}

// {name, page, installed, name, version, status, address, website, notes, shown, outcome}
INSTANTIATE_TEST_SUITE_P(
    Notice, ReleaseNoticeTable,
    ::testing::Values(
        NoticeCase{"example_older_installed", kExample, "2.0.0", "player2", "2.0.1", "0",
                   "dl/player2.exe", "home", "修复播放卡顿</p><p>新增皮肤]", kShownExample,
                   Outcome::update},
        NoticeCase{"example_same_version", kExample, "2.0.1", "player2", "2.0.1", "0",
                   "dl/player2.exe", "home", "修复播放卡顿</p><p>新增皮肤]", kShownExample,
                   Outcome::nothing},
        NoticeCase{"suspended", exampleWith("状态：[0]", "状态：[1]"), "2.0.0", "player2", "2.0.1",
                   "1", "dl/player2.exe", "home", "修复播放卡顿</p><p>新增皮肤]", kShownExample,
                   Outcome::suspended},
        NoticeCase{"suspended_whatever_the_versions", exampleWith("状态：[0]", "状态：[1]"),
                   "2.0.1", "player2", "2.0.1", "1", "dl/player2.exe", "home",
                   "修复播放卡顿</p><p>新增皮肤]", kShownExample, Outcome::suspended},
        NoticeCase{"status_with_leading_space", exampleWith("状态：[0]", "状态：[ 1]"), "2.0.0",
                   "player2", "2.0.1", " 1", "dl/player2.exe", "home",
                   "修复播放卡顿</p><p>新增皮肤]", kShownExample, Outcome::update},
        NoticeCase{"status_with_trailing_space", exampleWith("状态：[0]", "状态：[1 ]"), "2.0.1",
                   "player2", "2.0.1", "1 ", "dl/player2.exe", "home",
                   "修复播放卡顿</p><p>新增皮肤]", kShownExample, Outcome::nothing},
        // Inequality, not order, except that an older release is no update: a notice cannot
        // push a rollback. The same version written otherwise still differs.
        NoticeCase{"older_release", kExample, "3.0", "player2", "2.0.1", "0", "dl/player2.exe",
                   "home", "修复播放卡顿</p><p>新增皮肤]", kShownExample, Outcome::nothing},
        NoticeCase{"version_written_otherwise", exampleWith("[2.0.1]", "[2.0]"), "2.00", "player2",
                   "2.0", "0", "dl/player2.exe", "home", "修复播放卡顿</p><p>新增皮肤]",
                   kShownExample, Outcome::update},
        NoticeCase{"version_with_trailing_space", exampleWith("[2.0.1]", "[2.0.1 ]"), "2.0.1",
                   "player2", "2.0.1 ", "0", "dl/player2.exe", "home",
                   "修复播放卡顿</p><p>新增皮肤]", kShownExample, Outcome::update},
        // No "]" anywhere after the version's front marker.
        NoticeCase{"version_without_end", "名称：[p]状态：[0]更新内容：[n</p><p style>版本：[2.0.1",
                   "2.0.0", "p", "", "0", "", "", "n", "n", Outcome::failed},
        NoticeCase{"name_twice", "名称：[first]版本：[1]地址：[a]名称：[second]", "1", "first", "1",
                   "", "a", "", "", "", Outcome::nothing},
        // Fields in any order; the notes end at their marker in any letter case, while the
        // line break is replaced only in its exact lower-case form.
        NoticeCase{
            "upper_case_markup",
            "<P>更新内容：[一</P><P>二</p><p>三</P><P STYLE=\"x\">四</P>网站：[w]地址：[http://"
            "h/a.exe]状态：[0]版本：[9]名称：[n]",
            "9", "n", "9", "0", "http://h/a.exe", "w", "一</P><P>二</p><p>三", "一</P><P>二\r\n三",
            Outcome::nothing},
        NoticeCase{"notes_without_end", "版本：[2]地址：[a]更新内容：[never ended</p><p>", "2", "",
                   "2", "", "a", "", "", "", Outcome::nothing},
        // Values as they stand: no trimming, no unescaping; two-byte characters kept.
        NoticeCase{"values_as_they_stand", "名称：[ 播放器&amp;2 ]版本：[&lt;3&gt;]地址：[ a ]", "",
                   " 播放器&amp;2 ", "&lt;3&gt;", "", " a ", "", "", "", Outcome::update},
        // A suspension needs neither a version nor an address.
        NoticeCase{"suspended_alone", "状态：[1]", "2.0.0", "", "", "1", "", "", "", "",
                   Outcome::suspended},
        // No release to be had: a page without a notice, one without its version or its
        // address, or none at all, whatever is installed. Nothing is downloaded.
        NoticeCase{"page_without_notice", "<html>moved</html>", "2.0.0", "", "", "", "", "", "", "",
                   Outcome::failed},
        NoticeCase{"no_address", exampleWith("地址：[dl/player2.exe]", ""), "2.0.0", "player2",
                   "2.0.1", "0", "", "home", "修复播放卡顿</p><p>新增皮肤]", kShownExample,
                   Outcome::failed},
        NoticeCase{"not_fetched", "", "2.0.0", "", "", "", "", "", "", "", Outcome::failed},
        NoticeCase{"not_fetched_nothing_installed", "", "", "", "", "", "", "", "", "",
                   Outcome::failed}),
    [](const ::testing::TestParamInfo<NoticeCase>& info) { return std::string(info.param.name); });

TEST(ReleaseCheck, AsksForTheNoticeWithAPlainGet) {
  const std::string token = testing::freshToken("wire");
  testing::script(token, {testing::send(page200(kExample))});
  resetState("2.0.1");
  const std::string url = testing::httpBase() + "/" + token + "/notice.html?x=1";
  updaterState.noticeUrl = Text(url);
  runReleaseCheck();
  const auto requests = testing::recordedRequests(token);
  ASSERT_EQ(requests.size(), 1u);
  const testing::WireRequest wire = testing::parseRequest(requests[0]);
  EXPECT_EQ(wire.requestLine, "GET /" + token + "/notice.html?x=1 HTTP/1.1");
  EXPECT_TRUE(wire.body.empty());
  // The default lines of a request without headers or cookies of its own.
  EXPECT_NE(std::find(wire.lines.begin(), wire.lines.end(), "Referer: " + url), wire.lines.end());
  for (const std::string& line : wire.lines) {
    EXPECT_NE(testing::headerName(line), "cookie") << line;
  }
}

TEST(ReleaseCheck, APageBeyondTheBodyLimitCountsAsNotFetched) {
  // The notice first, then padding up to the limit, and one byte more.
  const std::string atLimit = kExample + std::string(kNoticeBodyLimit - kExample.size(), ' ');
  for (const bool over : {false, true}) {
    SCOPED_TRACE(over ? "one byte over" : "at the limit");
    const std::string token = testing::freshToken("limit");
    testing::script(token, {testing::send(page200(over ? atLimit + " " : atLimit))});
    resetState("2.0.1");
    updaterState.noticeUrl = Text(testing::httpBase() + "/" + token + "/notice.html");
    runReleaseCheck();
    EXPECT_EQ(updaterState.noticeText.empty(), over);
    EXPECT_EQ(std::string(updaterState.releaseVersion.view()), over ? "" : "2.0.1");
    EXPECT_EQ(currentStage(), over ? UpdateStage::checkFailed : UpdateStage::upToDate);
  }
}

// A network that comes up a moment after the updater: the notice is asked again and the
// update goes on as if the first try had worked.
TEST(ReleaseCheck, ANoticeThatFailedOnceIsAskedAgain) {
  for (const testing::Answer& first :
       {testing::Answer{"reset", ""}, testing::send(page200("<html>login</html>"))}) {
    SCOPED_TRACE(first.action);
    const std::string token = testing::freshToken("again");
    testing::script(token, {first, testing::send(page200(kExample))});
    resetState("2.0.1");
    updaterState.noticeUrl = Text(testing::httpBase() + "/" + token + "/notice.html");
    runReleaseCheck();
    EXPECT_EQ(testing::recordedRequests(token).size(), 2u);
    EXPECT_EQ(currentStage(), UpdateStage::upToDate);
    EXPECT_EQ(testing::fakeLabelText(Label::notes), cp936(kShownExample));
  }
}

// A notice the server does not have, or a request that cannot be made: the window gives the
// request's own reason after its words.
TEST(ReleaseCheck, ANoticeThatCannotBeFetchedShowsWhy) {
  struct Row {
    const char* label;
    const char* answer;
    const char* reason;
  };
  for (const Row& row : {Row{"404", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", "404"},
                         Row{"503", "HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n", "503"}}) {
    SCOPED_TRACE(row.label);
    const std::string token = testing::freshToken("why");
    testing::script(token, {testing::send(row.answer)});
    resetState("2.0.0");
    updaterState.noticeUrl = Text(testing::httpBase() + "/" + token + "/notice.html");
    runReleaseCheck();
    EXPECT_EQ(currentStage(), UpdateStage::checkFailed);
    EXPECT_NE(testing::fakeLabelText(Label::notes).find(row.reason), std::string::npos)
        << testing::fakeLabelText(Label::notes);
    EXPECT_EQ(updaterState.taskParam->taskFlags, 1);
  }
}

// A close while the check waits to ask again ends the wait at once, and nothing is written.
TEST(ReleaseCheck, ClosedBetweenTwoTriesWritesNothing) {
  const std::string token = testing::freshToken("between");
  testing::script(token, {{"reset", ""}});
  resetState("2.0.0");
  releaseCheckSettings().interval = std::chrono::hours(1);
  updaterState.noticeUrl = Text(testing::httpBase() + "/" + token + "/notice.html");
  platform::ThreadHandle worker = platform::startThread(runReleaseCheck);
  ASSERT_NE(worker, nullptr);
  ASSERT_TRUE(testing::waitUntil([&] { return !testing::recordedRequests(token).empty(); }));
  EXPECT_TRUE(testing::stopAndWaitForEnd(worker));
  EXPECT_EQ(testing::recordedRequests(token).size(), 1u);
  EXPECT_EQ(testing::fakeLabelChanges(), 0);
  EXPECT_EQ(currentStage(), UpdateStage::checking);
  releaseCheckSettings().interval = 20ms;
}

// The path of a Text from the system's Windows form, for the test's own file access.
std::string nativePath(const Text& path) {
  std::string p(path.view());
#ifndef _WIN32
  for (char& c : p) c = c == '\\' ? '/' : c;
#endif
  return p;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::atomic<int> gHandOvers{0};
Text gHandedOver;
Text gHandedOverTarget;
std::string gShownAtHandOver;
int gBarAtHandOver = -1;
void recordHandOver(const Text& downloaded, const Text& target) {
  gHandedOver = downloaded;
  gHandedOverTarget = target;
  // What the display shows at the end, while the task is still held (the hand-over never
  // returns, so the last tick before it is what stays in the window).
  onProgressTimer();
  gShownAtHandOver = testing::fakeLabelText(Label::status);
  gBarAtHandOver = testing::fakeBarPosition();
  gHandOvers.fetch_add(1);
}

// The older file stays as it is until the hand-over has verified the download, which it gets
// under its temporary name with the target it is meant to become.
TEST(ReleaseCheck, AnUpdateHandsTheDownloadOverBesideAnOlderFileInTheRunDirectory) {
  const std::string token = testing::freshToken("flow");
  const std::string name = "zemvo-flow-" + token;
  const std::string program(30000, 'N');
  const std::string page = "名称：[" + name + "]版本：[2.0.1]状态：[0]地址：[" +
                           testing::httpBase() + "/" + token + "/" + name +
                           ".exe]网站：[w]更新内容：[n</p><p style";
  // The notice first, then the program file for every further request.
  testing::script(token, {testing::send(page200(page)), testing::send(page200(program))});
  resetState("2.0.0");
  updaterState.noticeUrl = Text(testing::httpBase() + "/" + token + "/notice.html");
  const Text target = concatText(platform::programFolder(), "\\", name.c_str(), ".exe");
  {
    std::ofstream old(nativePath(target), std::ios::binary);
    old << "an older release";
  }
  gHandOvers = 0;
  setHandOverRoutine(recordHandOver);

  runReleaseCheck();
  while (gHandOvers.load() == 0) std::this_thread::sleep_for(10ms);

  EXPECT_EQ(gHandedOver, concatText(target, ".part"));
  EXPECT_EQ(gHandedOverTarget, target);
  EXPECT_EQ(readAll(nativePath(gHandedOver)), program);
  EXPECT_EQ(readAll(nativePath(target)), "an older release");
  EXPECT_EQ(updaterState.totalSize.load(), static_cast<double>(program.size()));
  EXPECT_EQ(testing::fakeTimerInterval(), 0);
  EXPECT_EQ(gShownAtHandOver, std::string(" \xB8\xFC\xD0\xC2\xBD\xF8\xB6\xC8\xA3\xBA") + "100%");
  EXPECT_EQ(gBarAtHandOver, 100);
  EXPECT_EQ(gHandOvers.load(), 1);
  setHandOverRoutine(nullptr);
  releaseDownloadObjects();
  std::filesystem::remove(nativePath(target));
  std::filesystem::remove(nativePath(gHandedOver));
}

TEST(ReleaseCheck, ClosedDuringTheRequestWritesNothing) {
  const std::string token = testing::freshToken("closed");
  testing::script(token, {{"silent", ""}});
  resetState("2.0.0");
  updaterState.noticeUrl = Text(testing::httpBase() + "/" + token + "/notice.html");
  platform::ThreadHandle worker = platform::startThread(runReleaseCheck);
  ASSERT_NE(worker, nullptr);
  // The request has reached the server: the worker waits for its answer.
  while (testing::recordedRequests(token).empty()) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(testing::stopAndWaitForEnd(worker));
  EXPECT_EQ(testing::fakeLabelChanges(), 0);
  EXPECT_TRUE(updaterState.noticeText.empty());
  EXPECT_TRUE(updaterState.releaseVersion.empty());
  EXPECT_EQ(updaterState.taskParam->taskFlags, 1);
  EXPECT_EQ(testing::fakeTimerInterval(), -1);
  testing::releaseSilentAnswers(token);
}

TEST(ReleaseCheck, StoppedBeforeItBeganReadsNothing) {
  resetState("2.0.0");
  updaterState.noticeUrl = Text("http://127.0.0.1:1/never");
  static std::atomic<bool> release{false};
  static std::atomic<bool> finished{false};
  release = false;
  finished = false;
  platform::ThreadHandle worker = platform::startThread([] {
    while (!release) std::this_thread::sleep_for(1ms);
    runReleaseCheck();
    finished = true;
  });
  ASSERT_NE(worker, nullptr);
  platform::stopThread(worker);
  // The exit routine frees the fields once the stop has returned; the worker must not read them.
  updaterState.noticeUrl = Text();
  release = true;
  while (!finished) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(testing::fakeLabelChanges(), 0);
  EXPECT_EQ(updaterState.taskParam->taskFlags, 1);
}

}  // namespace
}  // namespace zemvo
