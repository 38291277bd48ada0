// The engine over the platform's transfer layer against Debian's nginx (nginx_server.py),
// counted from nginx's own log: HTTPS through the tests' authority in parts, and a stopped
// download resumed along its gaps.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "downloader/control_file.h"
#include "downloader/engine.h"
#include "platform/transfer.h"
#include "tests/downloader/engine_fixture.h"
#include "tests/realserver/nginx_fixture.h"
#ifdef _WIN32
#include "tests/support/trust_test_ca_windows.h"
#endif

namespace zemvo::testing {
namespace {

constexpr std::int64_t kBig = 3 * 1024 * 1024;  // big.bin
constexpr int kConnections = 10;                // the update's task

class RealServerEngine : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    const std::string absent = realserver::absentReason();
    if (!absent.empty()) GTEST_SKIP() << absent;
    ports_ = realserver::ports();
    ASSERT_NE(ports_.http, 0) << "the nginx fixture is not running";
#ifdef _WIN32
    ASSERT_TRUE(trustTestAuthority(realserver::nginxDir() + "/ca.der"));
#endif
  }
  // The engine with zemvo-release fetch's retries; parts as small as 16 KiB, so that a file
  // of 3 MiB makes as many parts as a large one makes with the default smallest part.
  downloader::DownloaderSettings toolSettings() {
    downloader::DownloaderSettings s = settings(&platform::fetchRange);
    s.minimumSplit = 16 * 1024;
    s.retryCount = 5;
    s.retryInterval = std::chrono::seconds(1);
    return s;
  }
  TaskParam paramFor(const std::string& url) {
    TaskParam p = param();
    p.remoteUrl = Text(std::string_view(url));
    p.connectionCount = kConnections;
    p.receiveBlockSize = 10240;
    return p;
  }
  std::vector<Event> run(const TaskParam& p) { return runToEnd(p, toolSettings()); }
  std::string url(const char* scheme, int port, const std::string& path) {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + path;
  }
  realserver::Ports ports_;
};

TEST_F(RealServerEngine, HttpsThroughTheTestAuthorityInParts) {
  const std::string token = realserver::uniqueToken("https");
  const std::vector<Event> events =
      run(paramFor(url("https", ports_.https, "/big.bin?run=" + token)));
  EXPECT_EQ(events.back(), (Event{EventKind::taskOver, static_cast<std::int32_t>(kBig)}));
  EXPECT_TRUE(readFile("file.bin") == realserver::servedFile("big.bin"));
  EXPECT_EQ(folderNames(), std::vector<std::string>{"file.bin"});
  int ranges = 0;
  for (const realserver::Request& r : realserver::requestsWith(token)) ranges += r.status == 206;
  EXPECT_GE(ranges, 2) << "not in parts";
}

// A stopped download keeps its part and control file; the next task asks only for what is
// missing, one range for each gap its control file names, never tiny pieces cut around the
// bytes it has; a first request without a range, for the file's size and validator, may come
// before them. The location sends 64 KiB/s per connection, so the stop finds every part
// under way. The resumed task splits nothing further: the gaps differ in size, so at the end
// a connection with nothing left would take half of another's rest, which is no part of the
// plan measured here.
TEST_F(RealServerEngine, AResumedDownloadAsksForItsGapsOnly) {
  const std::string token = realserver::uniqueToken("resume");
  const std::string address = url("http", ports_.http, "/crawl/big.bin?run=" + token);
  {
    Download download;
    ASSERT_TRUE(downloader::addTaskWith(download, paramFor(address), toolSettings()));
    ASSERT_TRUE(waitUntil([&] { return downloader::doneLength64(download) >= kBig / 4; }));
    destroyDownload(download);
    ASSERT_TRUE(EventRecorder::instance().waitForEnd());
  }
  const Event stopped = EventRecorder::instance().events().back();
  ASSERT_EQ(stopped.kind, EventKind::taskOver);
  EXPECT_EQ(folderNames(), (std::vector<std::string>{"file.bin.part", "file.bin.part.ctl"}));
  const std::optional<downloader::ControlRecord> record =
      downloader::decodeControl(readFile("file.bin.part.ctl"));
  ASSERT_TRUE(record.has_value());
  std::vector<std::string> gaps;
  std::int64_t at = 0;
  for (const downloader::ByteRange& done : record->done) {
    if (done.first > at) {
      gaps.push_back("bytes=" + std::to_string(at) + "-" + std::to_string(done.first - 1));
    }
    at = done.end;
  }
  if (at < kBig) gaps.push_back("bytes=" + std::to_string(at) + "-" + std::to_string(kBig - 1));
  ASSERT_FALSE(gaps.empty());

  // The requests of the first task all began before this moment, however late nginx logs
  // the ones the stop cut.
  const double resumed = realserver::now() - 0.05;
  EventRecorder::instance().reset();
  downloader::DownloaderSettings unsplit = toolSettings();
  unsplit.minimumSplit = kBig;
  const std::vector<Event> events = runToEnd(paramFor(address), unsplit);
  EXPECT_EQ(events.back(), (Event{EventKind::taskOver, static_cast<std::int32_t>(kBig)}));
  EXPECT_TRUE(readFile("file.bin") == realserver::servedFile("big.bin"));
  EXPECT_EQ(folderNames(), std::vector<std::string>{"file.bin"});
  std::vector<std::string> ranges;
  int whole = 0;
  std::int64_t sent = 0;
  std::string list;
  for (const realserver::Request& r : realserver::requestsWith(token)) {
    if (r.started < resumed) continue;
    if (r.range == "-") {
      ++whole;
    } else {
      ranges.push_back(r.range);
    }
    list += "\n  " + r.range + " (" + std::to_string(r.sent) + " bytes, status " +
            std::to_string(r.status) + ", from " + std::to_string(r.started - resumed) + " s)";
    sent += r.sent;
  }
  std::sort(ranges.begin(), ranges.end());
  std::sort(gaps.begin(), gaps.end());
  EXPECT_EQ(ranges, gaps) << "resumed requests:" << list;
  EXPECT_LE(whole, 1) << "resumed requests:" << list;
  EXPECT_LT(sent, kBig - stopped.value / 2) << "resumed requests:" << list;
}

}  // namespace
}  // namespace zemvo::testing
