// Whole downloads through the platform's transfer layer against the loopback fault server
// and the FTP server: for each fault the right events in order, and the file's bytes or a
// failed task, never a partial target. Retries and waits are set small.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "downloader/engine.h"
#include "platform/transfer.h"
#include "tests/downloader/engine_fixture.h"
#include "tests/downloader/fault_server_client.h"

namespace zemvo::testing {
namespace {

using downloader::TaskCause;

using servers::ftp;
using servers::http;
using servers::https;

// Bytes of the fault server's file of this seed, from its first byte.
std::string content(int seed, std::int64_t count) { return servers::content(seed, 0, count); }

struct LogEntry {
  std::string range;
  std::int64_t sent = 0;
  std::int64_t conn = -1;  // the server's number of the connection it came on
};

std::int64_t numberAfter(const std::string& line, const std::string& name) {
  const std::size_t at = line.find("\"" + name + "\": ");
  return at == std::string::npos ? -1 : std::atoll(line.c_str() + at + name.size() + 4);
}

// The fault server's record of the requests under key.
std::vector<LogEntry> serverLog(const std::string& key) {
  std::vector<LogEntry> entries;
  for (const std::string& line : servers::requestLog(key)) {
    LogEntry entry;
    const std::size_t range = line.find("\"range\": \"");
    if (range != std::string::npos) {
      entry.range = line.substr(range + 10, line.find('"', range + 10) - range - 10);
    }
    entry.sent = std::max<std::int64_t>(0, numberAfter(line, "sent"));
    entry.conn = numberAfter(line, "conn");
    entries.push_back(entry);
  }
  return entries;
}

std::string uniqueKey() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info->name();
  for (char& c : name) {
    if (c == '/') c = '-';
  }
  return servers::uniqueKey(name);
}

// Must equal the 400000 written in the /f/ addresses, and must fit in 32 bits because the events
// carry it as std::int32_t.
constexpr std::int64_t kSize = 400000;

class EngineFault : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_NE(servers::ports().http, 0) << "fault server not running";
    ASSERT_TRUE(servers::trustFaultAuthority());
  }
  downloader::DownloaderSettings realSettings() {
    downloader::DownloaderSettings s = settings(&platform::fetchRange);
    s.retryCount = 4;
    s.retryInterval = std::chrono::milliseconds(50);
    s.minimumSplit = 16 * 1024;
    return s;
  }
  // data.bin over FTP as user, in parts of 8 KiB at least: the events and the bytes.
  void fetchDataBinInParts(const std::string& user, const std::string& password) {
    TaskParam p = paramFor(ftp() + "/data.bin");
    p.ftpUser = Text(std::string_view(user));
    p.ftpPassword = Text(std::string_view(password));
    downloader::DownloaderSettings s = realSettings();
    s.minimumSplit = 8 * 1024;
    EXPECT_EQ(runToEnd(p, s),
              (std::vector<Event>{{EventKind::sizeKnown, 100000}, {EventKind::taskOver, 100000}}))
        << outcome().message;
    EXPECT_TRUE(readFile("file.bin") == content(5, 100000));
  }
  TaskParam paramFor(const std::string& url) {
    TaskParam p = param();
    p.remoteUrl = Text(std::string_view(url));
    p.receiveBlockSize = 10240;
    p.receiveTimeout = 2000;
    return p;
  }
};

TEST_F(EngineFault, TheFaultTable) {
  struct Case {
    const char* name;
    const char* query;  // after "?seed=4&key=K"
    bool succeeds;
    TaskCause cause;
    bool sizeEvent;
  };
  const Case cases[] = {
      {"plain", "", true, TaskCause::none, true},
      {"drop after N bytes", "&drop_after=30000&times=3", true, TaskCause::none, true},
      {"reset", "&reset=20000&times=2", true, TaskCause::none, true},
      {"stall past the receive timeout", "&stall=10000&at=0", true, TaskCause::none, true},
      {"200 instead of 206", "&norange", true, TaskCause::none, true},
      {"wrong Content-Range", "&badrange&times=3", true, TaskCause::none, true},
      {"ETag changed", "&change_after=1&etag2=other", false, TaskCause::fileChanged, true},
      {"size changed", "&change_after=1&size2=400001", false, TaskCause::fileChanged, true},
      {"404", "&status=404", false, TaskCause::httpStatus, false},
      {"500 then good", "&status=500&times=2", true, TaskCause::none, true},
      {"503 with Retry-After", "&status=503&retry_after=1&times=1", true, TaskCause::none, true},
      {"slow server", "&rate=300000", true, TaskCause::none, true},
      {"chunked, size unknown", "&chunked", true, TaskCause::none, false},
  };
  // Each case with the first request for the whole file, and for a range of its start
  // (kept as the first part).
  for (const std::int64_t firstRange : {std::int64_t{0}, std::int64_t{64 * 1024}})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", first range " + std::to_string(firstRange));
      TearDown();
      SetUp();
      const std::string key =
          uniqueKey() + "-" + std::to_string(&c - cases) + "-" + std::to_string(firstRange);
      TaskParam p = paramFor(http() + "/f/400000?seed=4&key=" + key + c.query);
      downloader::DownloaderSettings s = realSettings();
      s.firstRange = firstRange;
      // The Retry-After (1 s) must be what the task waited, not this interval.
      if (std::string(c.name) == "503 with Retry-After") s.retryInterval = std::chrono::hours(1);
      const std::vector<Event> events = runToEnd(p, s);
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(events.back().kind, EventKind::taskOver);
      ASSERT_EQ(events.size(), c.sizeEvent ? 2u : 1u) << outcome().message;
      if (c.sizeEvent) {
        EXPECT_EQ(events.front(), (Event{EventKind::sizeKnown, static_cast<std::int32_t>(kSize)}));
      }
      if (c.succeeds) {
        EXPECT_EQ(events.back().value, kSize) << outcome().message;
        EXPECT_TRUE(readFile("file.bin") == content(4, kSize)) << "bytes differ";
        EXPECT_EQ(folderNames(), std::vector<std::string>{"file.bin"});
      } else {
        EXPECT_EQ(events.back().value, 0);
        EXPECT_EQ(outcome().cause, c.cause) << outcome().message;
        EXPECT_TRUE(folderNames().empty());
      }
      if (std::string(c.name) == "404") {
        EXPECT_EQ(outcome().httpStatus, 404);
      }
      const std::vector<LogEntry> log = serverLog(key);
      if (std::string(c.name) == "plain") {
        int ranged = 0;
        for (const LogEntry& entry : log) ranged += entry.range.empty() ? 0 : 1;
        EXPECT_GE(ranged, 3);  // the parts over several connections
      }
      if (std::string(c.name) == "stall past the receive timeout" && firstRange == 0) {
        // Every answer that starts at byte 0 stalls after 10000 bytes: so does the part
        // [0, 100000), whichever connection asks for it (or reads it from the first answer),
        // and another connection takes over the second half of what it had left.
        bool stolen = false;
        for (const LogEntry& entry : log) {
          const long long first = std::atoll(entry.range.c_str() + 6);
          stolen =
              stolen || (entry.range.rfind("bytes=", 0) == 0 && first > 20000 && first < 100000);
        }
        EXPECT_TRUE(stolen);
      }
      if (std::string(c.name) == "chunked, size unknown") {
        // No range but the first request's (the whole body answers it).
        for (const LogEntry& entry : log) {
          EXPECT_TRUE(entry.range.empty() || (firstRange > 0 && &entry == &log.front()))
              << entry.range;
        }
      }
    }
}

// Over the network: the first answer, a range of the file's start, is read to its end and
// its connection carries that connection's next range (no new handshake, nothing let go).
TEST_F(EngineFault, TheFirstAnswerIsReadWholeAndItsConnectionGoesOn) {
  const std::string key = uniqueKey();
  downloader::DownloaderSettings s = realSettings();
  s.firstRange = 64 * 1024;
  // Each connection at one pace, so that none falls far enough behind to be split.
  const std::vector<Event> events =
      runToEnd(paramFor(http() + "/f/400000?seed=6&rate=200000&key=" + key), s);
  EXPECT_EQ(events,
            (std::vector<Event>{{EventKind::sizeKnown, 400000}, {EventKind::taskOver, 400000}}))
      << outcome().message;
  EXPECT_TRUE(readFile("file.bin") == content(6, kSize));
  const std::vector<LogEntry> log = serverLog(key);
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0].range, "bytes=0-65535");
  EXPECT_EQ(log[0].sent, 65536);
  bool goesOn = false;
  for (std::size_t i = 1; i < log.size(); ++i) goesOn = goesOn || log[i].conn == log[0].conn;
  EXPECT_TRUE(goesOn);
}

// What ends a task and after how many tries, against the real server: an answer that
// waiting does not mend ends it at its third try, one that waiting may mend spends every
// try, and tries that leave nothing (a cut answer without ranges, a head that never ends)
// are failed tries like any other.
TEST_F(EngineFault, PermanentFailuresEndTheTaskAtTheThirdTryOthersSpendEveryTry) {
  struct Case {
    std::string name;
    std::string query;  // after "?seed=5&key=K"; "tls" asks the plain port over https
    TaskCause cause;
    std::int32_t status;
    int tries;
    std::int32_t connections = 0;  // 0: the task's default
  };
  constexpr int kRetries = 4;  // so every try: 5
  std::vector<Case> cases;
  for (const int status : {400, 401, 403, 404, 405, 410, 414, 501}) {
    cases.push_back({"HTTP " + std::to_string(status), "&status=" + std::to_string(status),
                     TaskCause::httpStatus, status, 3});
  }
  for (const int status : {408, 429, 500, 503}) {
    cases.push_back({"HTTP " + std::to_string(status), "&status=" + std::to_string(status),
                     TaskCause::httpStatus, status, kRetries + 1});
  }
  cases.push_back({"TLS to a plain server", "tls", TaskCause::connectionFailed, 0, 3});
  cases.push_back({"no ranges, every answer cut at one byte", "&norange&drop_after=100000",
                   TaskCause::connectionFailed, 0, kRetries + 1});
#ifndef _WIN32
  // Wine's WinINet reads a cut chunked body to an end as a whole one (docs/downloader.md,
  // "Wine limits met"): the Windows build cannot tell it.
  cases.push_back({"chunked, every answer cut", "&chunked&drop_after=100000",
                   TaskCause::connectionFailed, 0, kRetries + 1});
#endif
  // One connection: its first try keeps 100000 bytes, then the file has changed.
  cases.push_back({"the file changed on the server",
                   "&drop_after=100000&times=1&change_after=1&etag2=other", TaskCause::fileChanged,
                   0, 1 + 3, 1});
  cases.push_back(
      {"a head that never ends", "&endless_head=200", TaskCause::timedOut, 0, kRetries + 1});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const std::string key = uniqueKey() + "-" + std::to_string(&c - cases.data());
    const bool tls = c.query == "tls";
    const std::string base =
        tls ? "https://127.0.0.1:" + std::to_string(servers::ports().http) : http();
    TaskParam p = paramFor(base + "/f/400000?seed=5&key=" + key + (tls ? "" : c.query));
    p.connectTimeout = 1000;
    p.receiveTimeout = 1500;
    if (c.connections > 0) p.connectionCount = c.connections;
    std::atomic<int> tries{0};
    downloader::DownloaderSettings s = realSettings();
    s.retryCount = kRetries;
    s.transport = [&tries](const platform::TransferRequest& request,
                           const platform::TransferSink& sink,
                           const platform::TransferCancel& cancel) {
      ++tries;
      return platform::fetchRange(request, sink, cancel);
    };
    EXPECT_EQ(runToEnd(p, s).back(), (Event{EventKind::taskOver, 0}));
    EXPECT_EQ(outcome().cause, c.cause) << outcome().message;
    EXPECT_EQ(outcome().httpStatus, c.status);
    EXPECT_EQ(tries.load(), c.tries) << outcome().message;
    EXPECT_FALSE(outcome().message.empty());
    EXPECT_TRUE(folderNames().empty());
  }
}

TEST_F(EngineFault, HttpsDownloadsInPartsToo) {
  const std::string key = uniqueKey();
  const std::vector<Event> events =
      runToEnd(paramFor(https() + "/f/400000?seed=8&key=" + key), realSettings());
  EXPECT_EQ(events,
            (std::vector<Event>{{EventKind::sizeKnown, 400000}, {EventKind::taskOver, 400000}}));
  EXPECT_TRUE(readFile("file.bin") == content(8, kSize));
}

// A download that started secure stays secure: an https address redirected to http is a
// refused task at once (no retries), the http address is never asked, no file is left.
TEST_F(EngineFault, AnHttpsDownloadRedirectedToHttpIsRefusedAndLeavesNoFile) {
  const std::string key = uniqueKey();
  std::string target = http() + "/f/400000?seed=9&key=" + key;
  std::string encoded;
  for (char c : target) {
    if (c == ':' || c == '/' || c == '?' || c == '&' || c == '=') {
      static const char kHex[] = "0123456789ABCDEF";
      encoded += {'%', kHex[(c >> 4) & 15], kHex[c & 15]};
    } else {
      encoded += c;
    }
  }
  downloader::DownloaderSettings s = realSettings();
  s.retryInterval = std::chrono::hours(1);  // a retry would hang the test: there must be none
  const std::vector<Event> events =
      runToEnd(paramFor(https() + "/f/400000?key=" + key + "-from&redirect_to=" + encoded), s);
  EXPECT_EQ(events, (std::vector<Event>{{EventKind::taskOver, 0}}));
  EXPECT_EQ(outcome().cause, TaskCause::refused) << outcome().message;
  EXPECT_TRUE(folderNames().empty());
  EXPECT_EQ(serverLog(key + "-from").size(), 1u);
  EXPECT_TRUE(serverLog(key).empty());
}

// While the server fails, the task's trouble says how many tries failed and why; once
// bytes come for good the count is 0 again, the reason stays.
TEST_F(EngineFault, TheTroubleReadsTheFailedTriesUntilBytesCome) {
  const std::string key = uniqueKey();
  downloader::DownloaderSettings s = realSettings();
  s.retryInterval = std::chrono::milliseconds(1000);
  // Held in kind 4, the task is still the handle's: its last reading can be seen.
  EventRecorder::instance().reset(0, true);
  Download download;
  EXPECT_EQ(downloader::taskTrouble(download).failedTries, 0);
  ASSERT_TRUE(downloader::addTaskWith(
      download, paramFor(http() + "/f/400000?seed=3&status=503&times=3&key=" + key), s));
  ASSERT_TRUE(waitUntil([&] { return downloader::taskTrouble(download).failedTries >= 1; }));
  EXPECT_EQ(downloader::taskTrouble(download).lastFailure, "HTTP 503");
  EXPECT_EQ(downloader::taskTrouble(download).lastCause, downloader::TaskCause::httpStatus);
  ASSERT_TRUE(EventRecorder::instance().waitForEnd());
  EXPECT_EQ(EventRecorder::instance().events().back(), (Event{EventKind::taskOver, 400000}))
      << outcome().message;
  const downloader::TaskTrouble trouble = downloader::taskTrouble(download);
  EXPECT_EQ(trouble.failedTries, 0);
  EXPECT_EQ(trouble.lastFailure, "HTTP 503");
  EventRecorder::instance().unblock();
}

TEST_F(EngineFault, AStoppedDownloadResumesWithFewerBytes) {
  const std::string key = uniqueKey();
  const std::string url = http() + "/f/400000?seed=9&rate=100000&key=" + key;
  {
    Download download;
    ASSERT_TRUE(downloader::addTaskWith(download, paramFor(url), realSettings()));
    ASSERT_TRUE(waitUntil([&] { return downloader::doneLength64(download) >= 100000; }));
    destroyDownload(download);
    ASSERT_TRUE(EventRecorder::instance().waitForEnd());
  }
  const Event stopped = EventRecorder::instance().events().back();
  EXPECT_EQ(stopped.kind, EventKind::taskOver);
  EXPECT_GE(stopped.value, 100000);
  EXPECT_EQ(folderNames(), (std::vector<std::string>{"file.bin.part", "file.bin.part.ctl"}));
  const std::size_t before = serverLog(key).size();

  EventRecorder::instance().reset();
  const std::vector<Event> events = runToEnd(paramFor(url), realSettings());
  EXPECT_EQ(events.back(), (Event{EventKind::taskOver, 400000}));
  EXPECT_TRUE(readFile("file.bin") == content(9, kSize));
  EXPECT_EQ(folderNames(), std::vector<std::string>{"file.bin"});
  std::int64_t sent = 0;
  const std::vector<LogEntry> log = serverLog(key);
  for (std::size_t i = before; i < log.size(); ++i) sent += log[i].sent;
  EXPECT_LT(sent, kSize - stopped.value / 2);
}

TEST_F(EngineFault, DestroyReturnsWhileTheServerStalls) {
  const std::string key = uniqueKey();
  TaskParam p = paramFor(http() + "/f/400000?seed=2&stall=20000&key=" + key);
  p.receiveTimeout = 60000;
  Download download;
  ASSERT_TRUE(downloader::addTaskWith(download, p, realSettings()));
  ASSERT_TRUE(waitUntil([&] { return downloader::doneLength64(download) >= 20000; }));
  destroyDownload(download);
  EXPECT_FALSE(downloader::holdsTask(download));
  ASSERT_TRUE(EventRecorder::instance().waitForEnd());
  EXPECT_EQ(EventRecorder::instance().events().back().kind, EventKind::taskOver);
  EXPECT_FALSE(exists("file.bin"));
  servers::releaseStalls(key);
}

TEST_F(EngineFault, FtpInPartsWithRestAndTextWhole) {
  ASSERT_NE(servers::ports().ftp, 0) << "ftp server not running";
  fetchDataBinInParts("zemvo", "secret");
  const std::string log = servers::ftpLog();
  int rests = 0;
  for (std::size_t at = log.find("zemvo REST "); at != std::string::npos;
       at = log.find("zemvo REST ", at + 1)) {
    rests += log.compare(at, 13, "zemvo REST 0\n") == 0 ? 0 : 1;
  }
  EXPECT_GE(rests, 2);  // parts fetched from inside the file

  TearDown();
  SetUp();
  TaskParam text = paramFor(ftp() + "/lines.txt");
  text.ftpTransferType = 2;
  EXPECT_EQ(runToEnd(text, realSettings()).back().kind, EventKind::taskOver);
  std::string expected;
  for (int n = 1; n <= 300; ++n) expected += "line " + std::to_string(n) + "\n";
  std::string got = readFile("file.bin");
  got.erase(std::remove(got.begin(), got.end(), '\r'), got.end());  // WinINet keeps CR LF
  EXPECT_EQ(got, expected);
}

// A task in parts over FTP: the first answer is kept as the first part (one transfer from
// byte 0), and the server sees no login without a transfer: one per connection at most on
// Linux, which keeps a connection's session for its next range; one per transfer with
// WinINet (a user name of its own, so that the lines are this test's alone).
TEST_F(EngineFault, FtpInPartsKeepsTheFirstAnswerAndLogsInOncePerConnection) {
  ASSERT_NE(servers::ports().ftp, 0) << "ftp server not running";
  const std::string user = servers::uniqueKey("full64");
  fetchDataBinInParts(user, "any");
  const std::string log = servers::ftpLog();
  auto count = [&](const std::string& command) {
    const std::string line = user + " " + command;
    int n = 0;
    for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
      if (at == 0 || log[at - 1] == '\n') ++n;
    }
    return n;
  };
  const int logins = count("PASS "), transfers = count("RETR ");
  EXPECT_EQ(count("REST 0\n"), 1) << log;
  EXPECT_GE(transfers, 2) << log;  // in parts
#ifdef _WIN32
  EXPECT_EQ(logins, transfers) << log;
#else
  EXPECT_LE(logins, param().connectionCount) << log;
  EXPECT_LE(logins, transfers) << log;
#endif
}

}  // namespace
}  // namespace zemvo::testing
