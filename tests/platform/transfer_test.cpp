// fetchRange against the loopback fault server (HTTP, HTTPS) and the loopback FTP server:
// the bytes, the head, the errors, the limits and the cancel. The same program runs on Linux
// (libcurl) and under Wine (WinINet); where the two differ, the case says so.
#include "platform/transfer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "platform/windows/transfer_windows.h"
#include "platform/windows/wininet_error_text.h"
#endif

#include "tests/downloader/fault_server_client.h"
#include "tests/support/wait.h"

namespace zemvo::platform {
namespace {

// The servers' addresses, bytes and logs: http(), content(), requestLog(), ...
using namespace testing::servers;
using testing::waitUntil;

// One transfer's record, as the sink saw it.
struct Fetched {
  TransferOutcome outcome;
  int heads = 0;
  TransferHead head;
  std::string body;
  size_t largestBlock = 0;
};

// How often part occurs in text.
int timesIn(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

TransferRequest requestFor(const std::string& url) {
  TransferRequest r;
  r.url = Text(std::string_view(url));
  r.userAgent = Text("ZemvoTransferTest/1");
  r.connectTimeoutMs = 20000;
  r.receiveTimeoutMs = 20000;
  return r;
}

Fetched fetch(const TransferRequest& request, const TransferCancel& cancel = TransferCancel{}) {
  Fetched f;
  TransferSink sink;
  sink.onHead = [&](const TransferHead& head) {
    ++f.heads;
    f.head = head;
    return true;
  };
  sink.onData = [&](const char* data, std::size_t size) {
    f.body.append(data, size);
    f.largestBlock = std::max(f.largestBlock, size);
    return true;
  };
  f.outcome = fetchRange(request, sink, cancel);
  return f;
}

Fetched fetch(const std::string& url) { return fetch(requestFor(url)); }

// A range of an FTP file for user, one of the test server's users that any password logs
// in (full64-, drop-, mute-, ...).
TransferRequest ftpRange(const std::string& url, const std::string& user, std::int64_t offset,
                         std::int64_t length) {
  TransferRequest r = requestFor(url);
  r.ftpUser = Text(std::string_view(user));
  r.ftpPassword = Text("any");
  r.offset = offset;
  r.length = length;
  return r;
}

class TransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(ports().http, 0) << "fault server not running (" << testing::servers::faultDir()
                               << ")";
    ASSERT_TRUE(testing::servers::trustFaultAuthority());
  }
};

// Whole files and ranges, with and without the server's help: the bytes handed over are the
// file's bytes from the place the head names, and the head tells what the answer holds.
TEST_F(TransferTest, BytesAndHeadOfWholeFilesAndRanges) {
  struct Case {
    std::string name, base, path;
    std::int64_t offset, length;
    std::int32_t status;
    bool partial;
    std::int64_t total, first, count;  // total: expected totalSize; first/count: the bytes
    bool acceptRanges;
  };
  const std::int64_t n = 100000;
  const Case cases[] = {
      {"whole", http(), "/f/100000?seed=3", 0, -1, 200, false, n, 0, n, true},
      {"range", http(), "/f/100000?seed=3", 1000, 1000, 206, true, n, 1000, 1000, true},
      {"to the end", http(), "/f/100000?seed=3", 99990, -1, 206, true, n, 99990, 10, true},
      {"past the end", http(), "/f/100000?seed=3", 99990, 500, 206, true, n, 99990, 10, true},
      {"first bytes", http(), "/f/100000?seed=3", 0, 10, 206, true, n, 0, 10, true},
      {"server ignores ranges", http(), "/f/100000?seed=4&norange", 500, 100, 200, false, n, 0, n,
       false},
      {"chunked", http(), "/f/70000?seed=6&chunked", 100, 100, 200, false, -1, 0, 70000, false},
      {"https whole", https(), "/f/100000?seed=7", 0, -1, 200, false, n, 0, n, true},
      {"https range", https(), "/f/100000?seed=7", 4096, 4096, 206, true, n, 4096, 4096, true},
      {"empty file", http(), "/f/0", 0, -1, 200, false, 0, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TransferRequest r = requestFor(c.base + c.path);
    r.offset = c.offset;
    r.length = c.length;
    r.receiveBlockSize = 1000;
    Fetched f = fetch(r);
    EXPECT_EQ(f.outcome.result, TransferResult::complete) << f.outcome.error;
    EXPECT_EQ(f.heads, 1);
    EXPECT_EQ(f.head.status, c.status);
    EXPECT_FALSE(f.head.ftp);
    EXPECT_EQ(f.head.partial, c.partial);
    EXPECT_EQ(f.head.totalSize, c.total);
    EXPECT_EQ(f.head.acceptRanges, c.acceptRanges);
    if (c.partial) {
      EXPECT_EQ(f.head.rangeFirst, c.first);
      EXPECT_EQ(f.head.rangeLast, c.first + c.count - 1);
    }
    EXPECT_EQ(f.head.bodyLength, c.name == "chunked" ? -1 : c.count);
    EXPECT_EQ(f.outcome.received, c.count);
    const size_t at = c.path.find("seed=");
    const int seed = at == std::string::npos ? 0 : std::atoi(c.path.c_str() + at + 5);
    EXPECT_TRUE(f.body == content(seed, c.first, c.count)) << "bytes differ";
    EXPECT_LE(f.largestBlock, 1000u);
  }
}

TEST_F(TransferTest, ValidatorsAndWhatIsSentOnTheWire) {
  const std::string key = uniqueKey("wire1");
  TransferRequest r = requestFor(http() + "/f/5000?key=" + key + "&etag=v1");
  r.referer = Text("http://127.0.0.1/from/");
  r.offset = 100;
  r.length = 200;
  Fetched f = fetch(r);
  ASSERT_EQ(f.outcome.result, TransferResult::complete) << f.outcome.error;
  EXPECT_EQ(f.head.etag, "\"v1\"");
  EXPECT_EQ(f.head.lastModified, "Wed, 01 Jan 2025 00:00:00 GMT");
  EXPECT_EQ(f.head.retryAfterSeconds, -1);
  std::vector<std::string> log = requestLog(key);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("\"range\": \"bytes=100-299\""), std::string::npos) << log[0];
  EXPECT_NE(log[0].find("\"agent\": \"ZemvoTransferTest/1\""), std::string::npos) << log[0];
  EXPECT_NE(log[0].find("\"referer\": \"http://127.0.0.1/from/\""), std::string::npos) << log[0];
  // The bytes as the server keeps them: no compression is asked for.
  EXPECT_NE(log[0].find("\"encoding\": \"identity\""), std::string::npos) << log[0];

  // No range asked for: no Range line at all.
  const std::string plain = uniqueKey("wire2");
  fetch(http() + "/f/10?key=" + plain);
  log = requestLog(plain);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("\"range\": null"), std::string::npos) << log[0];
}

// The address in code page 936 reaches the server as percent-encoded UTF-8; a space too.
TEST_F(TransferTest, AddressGoesOutAsPercentEncodedUtf8) {
  // "/f/10/文件 a?key=...": 文件 in code page 936 is CE C4 BC FE.
  const std::string key = uniqueKey("cn1");
  Fetched f = fetch(http() + "/f/10/\xCE\xC4\xBC\xFE a?key=" + key);  // 文件
  EXPECT_EQ(f.outcome.result, TransferResult::complete) << f.outcome.error;
  std::vector<std::string> log = requestLog(key);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("\"path\": \"/f/10/%E6%96%87%E4%BB%B6%20a?key=" + key + "\""),
            std::string::npos)
      << log[0];
}

// Answers that end the transfer without a body: the status and Retry-After in both forms.
TEST_F(TransferTest, ErrorStatusesCarryNoBody) {
  struct Case {
    std::string query;
    std::int32_t status;
    std::int32_t retryMin, retryMax;
  };
  const Case cases[] = {
      {"status=404", 404, -1, -1},
      {"status=500", 500, -1, -1},
      {"status=503&retry_after=7", 503, 7, 7},
      {"status=429&retry_after=0", 429, 0, 0},
      // A date 30 s ahead, read a moment later (whole seconds on both sides).
      {"status=503&retry_after_date=30", 503, 20, 31},
      {"status=503&retry_after=soon", 503, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    Fetched f = fetch(http() + "/f/1000?" + c.query);
    EXPECT_EQ(f.outcome.result, TransferResult::httpError);
    EXPECT_EQ(f.heads, 1);
    EXPECT_EQ(f.head.status, c.status);
    EXPECT_EQ(f.outcome.head.status, c.status);
    EXPECT_GE(f.head.retryAfterSeconds, c.retryMin);
    EXPECT_LE(f.head.retryAfterSeconds, c.retryMax);
    EXPECT_TRUE(f.body.empty());
    EXPECT_EQ(f.outcome.received, 0);
  }
}

// A body cut short is a failure, never a complete transfer; what arrived was handed over.
TEST_F(TransferTest, CutConnectionsFail) {
  for (const std::string fault : {"drop_after=5000", "reset=5000"}) {
    SCOPED_TRACE(fault);
    Fetched f = fetch(http() + "/f/100000?seed=2&" + fault);
    EXPECT_EQ(f.outcome.result, TransferResult::failed);
    EXPECT_LE(f.outcome.received, 5000);
    EXPECT_TRUE(f.body == content(2, 0, static_cast<std::int64_t>(f.body.size())));
  }
  {
    // A chunked body cut between chunks: libcurl sees the missing last chunk. Wine's WinINet
    // ends such a body as it ends a whole one (the last read succeeds with no bytes), so
    // there the cut cannot be told from the end: a file of unknown size is not verifiable.
    Fetched f = fetch(http() + "/f/100000?seed=2&chunked&drop_after=16384");
#ifdef _WIN32
    EXPECT_TRUE(f.outcome.result == TransferResult::failed ||
                f.outcome.result == TransferResult::complete);
#else
    EXPECT_EQ(f.outcome.result, TransferResult::failed);
#endif
    EXPECT_EQ(f.outcome.received, 16384);
    EXPECT_TRUE(f.body == content(2, 0, 16384));
  }
  // The same cut inside a range.
  TransferRequest r = requestFor(http() + "/f/100000?seed=2&drop_after=100");
  r.offset = 50000;
  r.length = 1000;
  Fetched f = fetch(r);
  EXPECT_EQ(f.outcome.result, TransferResult::failed);
  EXPECT_TRUE(f.body == content(2, 50000, static_cast<std::int64_t>(f.body.size())));
}

// A 206 that names another range than the one asked for: no byte is handed over.
TEST_F(TransferTest, WrongContentRangeFails) {
  TransferRequest r = requestFor(http() + "/f/100000?badrange");
  r.offset = 1000;
  r.length = 100;
  Fetched f = fetch(r);
  EXPECT_EQ(f.outcome.result, TransferResult::failed);
  EXPECT_EQ(f.heads, 1);
  EXPECT_FALSE(f.head.partial);
  EXPECT_EQ(f.head.rangeFirst, 1001);
  EXPECT_TRUE(f.body.empty());
}

// The connection each request came on, from the fault server's log.
int connectionOf(const std::string& logLine) {
  const std::size_t at = logLine.find("\"conn\": ");
  return at == std::string::npos ? -1 : std::atoi(logLine.c_str() + at + 8);
}

// On a new connection and on one kept from the thread's last transfer alike (that one makes
// no connect at all, so nothing of the connect may start the receive limit).
TEST_F(TransferTest, SilenceEndsInTimedOut) {
  TransferRequest r = requestFor(http() + "/f/100000?stall=3000");
  r.receiveTimeoutMs = 500;
  Fetched f = fetch(r);
  EXPECT_EQ(f.outcome.result, TransferResult::timedOut) << f.outcome.error;
  EXPECT_EQ(f.outcome.received, 3000);

  const std::string key = uniqueKey("keptstall");
  const std::string url = http() + "/f/100000?stall=3000&at=50000&key=" + key;
  TransferRequest first = requestFor(url);
  first.length = 1000;
  ASSERT_EQ(fetch(first).outcome.result, TransferResult::complete);
  TransferRequest stalled = requestFor(url);
  stalled.offset = 50000;
  stalled.receiveTimeoutMs = 500;
  Fetched g = fetch(stalled);
  EXPECT_EQ(g.outcome.result, TransferResult::timedOut) << g.outcome.error;
  EXPECT_EQ(g.outcome.received, 3000);
  const std::vector<std::string> log = requestLog(key);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(connectionOf(log[1]), connectionOf(log[0])) << log[0] << log[1];
  releaseStalls(key);
}

// The transfer's own limits hold whatever the network library does with its own (under Wine
// a connect to an address that drops packets waits two minutes whatever it was told): an
// address that never answers ends at the connect timeout, a head that never ends at the
// receive timeout. Each receive limit left over is far beyond the test's own bound, so only
// the limit named can end the transfer in time.
TEST_F(TransferTest, NoAnswerEndsAtTheConnectTimeoutAnEndlessHeadAtTheReceiveTimeout) {
  // A first transfer shows the platform's status reports at work (Windows).
  ASSERT_EQ(fetch(http() + "/f/10").outcome.result, TransferResult::complete);
  const int hole = openBlackHole();
  ASSERT_GT(hole, 0);
  TransferRequest silent = requestFor("http://127.0.0.1:" + std::to_string(hole) + "/f/10");
  silent.connectTimeoutMs = 1000;
  silent.receiveTimeoutMs = 10 * 60 * 1000;
  Fetched f = fetch(silent);
  EXPECT_EQ(f.outcome.result, TransferResult::timedOut) << f.outcome.error;
  EXPECT_EQ(f.outcome.error, "no connection within the connect timeout");
  EXPECT_EQ(f.heads, 0);
  releaseBlackHole(hole);

  TransferRequest endless = requestFor(http() + "/f/100000?endless_head=200");
  endless.connectTimeoutMs = 1000;
  endless.receiveTimeoutMs = 1500;
  Fetched g = fetch(endless);
  EXPECT_EQ(g.outcome.result, TransferResult::timedOut) << g.outcome.error;
  EXPECT_EQ(g.outcome.error, "the answer's head did not end within the receive timeout");
  EXPECT_EQ(g.heads, 0);
}

// A cancel from another thread while the read is blocked: the transfer ends with `cancelled`
// (the receive limit is a minute away, so nothing else can end it) and the sink hears no more.
TEST_F(TransferTest, CancelCutsABlockedRead) {
  const std::string key = uniqueKey("cancel");
  TransferRequest r = requestFor(http() + "/f/100000?stall=2000&key=" + key);
  r.receiveTimeoutMs = 60000;
  TransferCancel cancel;
  std::mutex mutex;
  std::condition_variable changed;
  std::int64_t seen = 0;
  std::atomic<int> callsAfterCancel{0};
  TransferSink sink;
  sink.onHead = [](const TransferHead&) { return true; };
  sink.onData = [&](const char*, std::size_t size) {
    if (cancel.cancelled()) ++callsAfterCancel;
    std::lock_guard<std::mutex> lock(mutex);
    seen += static_cast<std::int64_t>(size);
    changed.notify_all();
    return true;
  };
  TransferOutcome outcome;
  std::thread worker([&] { outcome = fetchRange(r, sink, cancel); });
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return seen >= 2000; });
  }
  cancel.cancel();
  worker.join();
  EXPECT_EQ(outcome.result, TransferResult::cancelled) << outcome.error;
  EXPECT_EQ(outcome.received, 2000);
  EXPECT_EQ(callsAfterCancel.load(), 0);
  releaseStalls(key);
}

// An answer paced fast enough that the socket gathers bytes between wake-ups: each range ends
// with its last byte, the next range on the same kept connection reads its head and ends too,
// and an answer that stops part-way has handed over every byte sent before it stopped (the
// receive limits are far off, the cancel comes only once the bytes are in).
TEST_F(TransferTest, APacedAnswerHandsOverEveryByteAsItComes) {
  for (const std::string& base : {http(), https()}) {
    SCOPED_TRACE(base);
    const std::string key = uniqueKey("paced");
    const std::string url = base + "/f/3000000?rate=4000000&seed=9&key=" + key;
    for (const auto& [offset, length] :
         {std::pair<std::int64_t, std::int64_t>{0, 700001}, {700001, 650003}}) {
      TransferRequest r = requestFor(url);
      r.offset = offset;
      r.length = length;
      Fetched f = fetch(r);
      ASSERT_EQ(f.outcome.result, TransferResult::complete) << f.outcome.error;
      EXPECT_TRUE(f.body == content(9, offset, length));
    }
    const std::vector<std::string> log = requestLog(key);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(connectionOf(log[1]), connectionOf(log[0])) << log[0] << log[1];

    constexpr std::int64_t kSent = 1205000;
    const std::string stallKey = uniqueKey("pacedstall");
    TransferRequest r = requestFor(base + "/f/3000000?rate=4000000&stall=" + std::to_string(kSent) +
                                   "&key=" + stallKey);
    r.receiveTimeoutMs = 20000;
    TransferCancel cancel;
    std::mutex mutex;
    std::condition_variable changed;
    std::int64_t seen = 0;
    bool ended = false;
    TransferSink sink;
    sink.onHead = [](const TransferHead&) { return true; };
    sink.onData = [&](const char*, std::size_t size) {
      std::lock_guard<std::mutex> lock(mutex);
      seen += static_cast<std::int64_t>(size);
      changed.notify_all();
      return true;
    };
    TransferOutcome outcome;
    std::thread worker([&] {
      outcome = fetchRange(r, sink, cancel);
      std::lock_guard<std::mutex> lock(mutex);
      ended = true;
      changed.notify_all();
    });
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return seen >= kSent || ended; });
    }
    cancel.cancel();
    worker.join();
    EXPECT_EQ(outcome.result, TransferResult::cancelled) << outcome.error;
    EXPECT_EQ(outcome.received, kSent);
    releaseStalls(stallKey);
  }
}

// The sink says stop: at the head (a 200 where a range was wanted, say) or after a block.
TEST_F(TransferTest, TheSinkStopsTheTransfer) {
  for (const bool atHead : {true, false}) {
    SCOPED_TRACE(atHead ? "at the head" : "after the first block");
    TransferRequest r = requestFor(http() + "/f/100000?norange");
    r.offset = 5000;
    r.length = 100;
    r.receiveBlockSize = 1000;
    int heads = 0, blocks = 0;
    TransferSink sink;
    sink.onHead = [&](const TransferHead& head) {
      ++heads;
      return !(atHead && !head.partial);
    };
    sink.onData = [&](const char*, std::size_t) {
      ++blocks;
      return false;
    };
    TransferOutcome outcome = fetchRange(r, sink, TransferCancel{});
    EXPECT_EQ(outcome.result, TransferResult::abandoned) << outcome.error;
    EXPECT_EQ(heads, 1);
    EXPECT_EQ(blocks, atHead ? 0 : 1);
    EXPECT_EQ(outcome.received, atHead ? 0 : 1000);
  }
}

// Ten transfers to one server at once all reach it and all get bytes before any ends (a
// per-server connection limit of two would hold eight back); then a cancel ends each.
TEST_F(TransferTest, TenConnectionsToOneServerRunAtOnce) {
  constexpr int kCount = 10;
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  TransferCancel cancels[kCount];
  TransferOutcome outcomes[kCount];
  std::vector<std::thread> threads;
  const std::string key = uniqueKey("ten");
  for (int i = 0; i < kCount; ++i) {
    threads.emplace_back([&, i] {
      TransferRequest r = requestFor(http() + "/f/100000?stall=500&key=" + key);
      r.receiveTimeoutMs = 60000;
      bool counted = false;
      TransferSink sink;
      sink.onHead = [](const TransferHead&) { return true; };
      sink.onData = [&](const char*, std::size_t) {
        if (!counted) {
          counted = true;
          std::lock_guard<std::mutex> lock(mutex);
          ++started;
          changed.notify_all();
        }
        return true;
      };
      outcomes[i] = fetchRange(r, sink, cancels[i]);
    });
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return started == kCount; });
  }
  for (TransferCancel& cancel : cancels) cancel.cancel();
  for (std::thread& t : threads) t.join();
  for (const TransferOutcome& outcome : outcomes) {
    EXPECT_EQ(outcome.result, TransferResult::cancelled) << outcome.error;
    EXPECT_EQ(outcome.received, 500);
  }
  releaseStalls(key);
}

TEST_F(TransferTest, CancelBeforeTheStartMakesNoBodyCall) {
  TransferCancel cancel;
  cancel.cancel();
  Fetched f = fetch(requestFor(http() + "/f/1000"), cancel);
  EXPECT_EQ(f.outcome.result, TransferResult::cancelled);
  EXPECT_TRUE(f.body.empty());
}

// Redirects: followed within http and from http to https, never from https to http, at most
// ten in a row.
TEST_F(TransferTest, RedirectsUnderTheSecureRule) {
  auto encoded = [](std::string s) {
    std::string out;
    for (char c : s) {
      if (c == ':' || c == '/' || c == '?' || c == '&' || c == '=') {
        static const char kHex[] = "0123456789ABCDEF";
        out += '%';
        out += kHex[(c >> 4) & 15];
        out += kHex[c & 15];
      } else {
        out += c;
      }
    }
    return out;
  };
  {
    SCOPED_TRACE("http to http");
    const std::string target = uniqueKey("target1");
    TransferRequest r = requestFor(
        http() + "/f/10?redirect_to=" + encoded(http() + "/f/3000?seed=1&key=" + target));
    r.offset = 1000;
    r.length = 10;
    Fetched f = fetch(r);
    EXPECT_EQ(f.outcome.result, TransferResult::complete) << f.outcome.error;
    EXPECT_EQ(f.heads, 1);
    EXPECT_EQ(f.head.status, 206);
    EXPECT_TRUE(f.body == content(1, 1000, 10));
    std::vector<std::string> log = requestLog(target);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("bytes=1000-1009"), std::string::npos) << log[0];
  }
  {
    SCOPED_TRACE("http to https");
    Fetched f = fetch(http() + "/f/10?redirect_to=" + encoded(https() + "/f/300?seed=2"));
    EXPECT_EQ(f.outcome.result, TransferResult::complete) << f.outcome.error;
    EXPECT_TRUE(f.body == content(2, 0, 300));
  }
  {
    SCOPED_TRACE("a relative Location with dot segments");
    // Resolved against the address that answered, the dot segments removed: both sides ask
    // for /f/300 itself.
    const std::string key = uniqueKey("dots1");
    Fetched f = fetch(http() + "/f/10?redirect_to=" + encoded("./x/../300?seed=4&key=" + key));
    EXPECT_EQ(f.outcome.result, TransferResult::complete) << f.outcome.error;
    EXPECT_TRUE(f.body == content(4, 0, 300));
    std::vector<std::string> log = requestLog(key);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("\"path\": \"/f/300?seed=4"), std::string::npos) << log[0];
  }
  {
    SCOPED_TRACE("https to http");
    const std::string never = uniqueKey("never1");
    Fetched f = fetch(https() + "/f/10?redirect_to=" + encoded(http() + "/f/300?key=" + never));
    EXPECT_EQ(f.outcome.result, TransferResult::refused) << f.outcome.error;
    EXPECT_EQ(f.outcome.error, "redirect from https to http refused");
    EXPECT_EQ(f.heads, 0);
    EXPECT_EQ(f.outcome.head.status, 302);  // the answer as far as it came
    EXPECT_TRUE(f.body.empty());
    EXPECT_TRUE(requestLog(never).empty());
  }
  {
    SCOPED_TRACE("https to ftp");
    Fetched f = fetch(https() + "/f/10?redirect_to=" + encoded(ftp() + "/data.bin"));
    EXPECT_EQ(f.outcome.result, TransferResult::refused) << f.outcome.error;
    EXPECT_EQ(f.outcome.error, "redirect from https to ftp refused");
  }
  {
    SCOPED_TRACE("the Referer on each server");
    // The same server by another name, by another scheme and port, and by its own: only its
    // own origin sees the referer's path.
    struct Hop {
      std::string target;
      std::string referer;
    };
    std::string localhost = http();
    localhost.replace(localhost.find("127.0.0.1"), 9, "localhost");
    const std::vector<Hop> hops{
        {localhost, http() + "/"}, {https(), http() + "/"}, {http(), http() + "/private/dir/"}};
    for (const Hop& hop : hops) {
      const std::string key = uniqueKey("referer1");
      TransferRequest r = requestFor(
          http() + "/f/10?redirect_to=" + encoded(hop.target + "/f/300?seed=3&key=" + key));
      r.referer = Text(std::string_view(http() + "/private/dir/"));
      Fetched f = fetch(r);
      EXPECT_EQ(f.outcome.result, TransferResult::complete) << f.outcome.error;
      std::vector<std::string> log = requestLog(key);
      ASSERT_EQ(log.size(), 1u) << hop.target;
      EXPECT_NE(log[0].find("\"referer\": \"" + hop.referer + "\""), std::string::npos)
          << hop.target << ": " << log[0];
    }
  }
  {
    SCOPED_TRACE("a loop");
    // Each answer sends the request back to itself, so only the limit ends it: the first
    // request and ten redirects.
    const std::string loop = uniqueKey("loop2");
    Fetched g = fetch(http() + "/f/10?key=" + loop + "&redirect_to=self");
    EXPECT_EQ(g.outcome.result, TransferResult::failed) << g.outcome.error;
    EXPECT_TRUE(g.body.empty());
    EXPECT_EQ(requestLog(loop).size(), 11u);
  }
}

// Through an HTTP proxy the request names the whole URL; the proxy (here the fault server
// itself, which reads the absolute form) answers for a server that does not even resolve.
// Without one, the transfer goes direct whatever the environment names.
TEST_F(TransferTest, ProxyOrDirect) {
  const std::string key = uniqueKey("px1");
  TransferRequest r = requestFor("http://zemvo-no-such-host.invalid/f/300?seed=8&key=" + key);
  r.proxy = Text(std::string_view("127.0.0.1:" + std::to_string(ports().http)));
  Fetched f = fetch(r);
  EXPECT_EQ(f.outcome.result, TransferResult::complete) << f.outcome.error;
  EXPECT_TRUE(f.body == content(8, 0, 300));
  EXPECT_EQ(requestLog(key).size(), 1u);
#ifndef _WIN32
  // libcurl would take these when no proxy is set explicitly.
  setenv("http_proxy", "http://127.0.0.1:1", 1);
  setenv("HTTP_PROXY", "http://127.0.0.1:1", 1);
  Fetched direct = fetch(http() + "/f/300?seed=8");
  unsetenv("http_proxy");
  unsetenv("HTTP_PROXY");
  EXPECT_EQ(direct.outcome.result, TransferResult::complete) << direct.outcome.error;
#endif
}

// The task's access when it names no proxy: the given proxy (here the fault server, for a
// name only it serves), the system's (the environment's http_proxy, which Wine's
// preconfigured settings read too); a proxy the task names goes first.
TEST_F(TransferTest, AccessWithoutATaskProxy) {
  const std::string server = "127.0.0.1:" + std::to_string(ports().http);
  const std::string key = uniqueKey("px2");
  TransferRequest r = requestFor("http://zemvo-no-such-host.invalid/f/300?seed=9&key=" + key);
  r.access = *parseProxySetting("http://" + server);
  Fetched given = fetch(r);
  EXPECT_EQ(given.outcome.result, TransferResult::complete) << given.outcome.error;
  EXPECT_TRUE(given.body == content(9, 0, 300));

  r.proxy = Text("127.0.0.1:1");  // nobody listens there
  Fetched first = fetch(r);
  EXPECT_NE(first.outcome.result, TransferResult::complete);

  r.proxy = Text();
  r.access = *parseProxySetting("system");
#ifdef _WIN32
  ASSERT_TRUE(SetEnvironmentVariableA("http_proxy", ("http://" + server).c_str()));
#else
  ASSERT_EQ(setenv("http_proxy", ("http://" + server).c_str(), 1), 0);
#endif
  Fetched system = fetch(r);
#ifdef _WIN32
  SetEnvironmentVariableA("http_proxy", nullptr);
#else
  unsetenv("http_proxy");
#endif
  EXPECT_EQ(system.outcome.result, TransferResult::complete) << system.outcome.error;
  EXPECT_EQ(requestLog(key).size(), 2u);
}

// A bracketed IPv6 literal: the server is the address, the Host line keeps the brackets (a
// Host without them is refused by servers). Over TLS on Linux the certificate's IP name is
// checked; WinINet takes "::1" for a host name and refuses it (docs/http.md).
TEST_F(TransferTest, BracketedIpv6Literal) {
  if (ports().http6 == 0) GTEST_SKIP() << "no IPv6 loopback on this machine";
  std::vector<std::pair<std::string, int>> servers{{"http", ports().http6}};
#ifndef _WIN32
  servers.emplace_back("https", ports().https6);
#endif
  for (const auto& [scheme, port] : servers) {
    const std::string key = uniqueKey("v6" + scheme);
    const std::string authority = "[::1]:" + std::to_string(port);
    Fetched f = fetch(scheme + "://" + authority + "/f/5000?seed=4&key=" + key);
    EXPECT_EQ(f.outcome.result, TransferResult::complete) << scheme << ": " << f.outcome.error;
    EXPECT_TRUE(f.body == content(4, 0, 5000)) << scheme;
    const std::vector<std::string> log = requestLog(key);
    ASSERT_EQ(log.size(), 1u) << scheme;
    EXPECT_NE(log[0].find("\"host\": \"" + authority + "\""), std::string::npos) << log[0];
  }
}

TEST_F(TransferTest, BadAddressesAndUntrustedServers) {
  for (const std::string url : {"gopher://127.0.0.1/x", "http:///f/10", "no address", ""}) {
    SCOPED_TRACE(url);
    Fetched f = fetch(url);
    EXPECT_EQ(f.outcome.result, TransferResult::refused);
    EXPECT_EQ(f.heads, 0);
  }
  // A peer that cannot be trusted will not come right by trying again: refused, the cause
  // named, no head and no byte.
  struct Peer {
    std::string name;
    int port;
    std::string error;
  };
  const Peer peers[] = {
      {"untrusted certificate", ports().untrusted, "certificate not trusted"},
      {"certificate for another host", ports().otherName, "certificate is not for host 127.0.0.1"},
  };
  for (const Peer& peer : peers) {
    SCOPED_TRACE(peer.name);
    ASSERT_NE(peer.port, 0);
    Fetched f = fetch("https://127.0.0.1:" + std::to_string(peer.port) + "/f/10");
    EXPECT_EQ(f.outcome.result, TransferResult::refused) << f.outcome.error;
    EXPECT_EQ(f.outcome.error.rfind(peer.error, 0), 0u) << f.outcome.error;
    EXPECT_EQ(f.heads, 0);
    EXPECT_TRUE(f.body.empty());
  }
  {
    SCOPED_TRACE("nobody listening");
    // The FTP server's port speaks no HTTP; a closed port: the fault server's own port + a
    // stopped listener is not portable, so a refused connection comes from port 1.
    TransferRequest r = requestFor("http://127.0.0.1:1/f/10");
    r.connectTimeoutMs = 5000;
    Fetched f = fetch(r);
    EXPECT_TRUE(f.outcome.result == TransferResult::failed ||
                f.outcome.result == TransferResult::timedOut);
    EXPECT_EQ(f.heads, 0);
  }
}

// A connection that cannot be made is named in words on both systems (Windows adds the code
// in brackets), and a refused FTP connection is no failed login.
TEST_F(TransferTest, UnreachableServersAreNamedInWords) {
  struct Row {
    std::string url;
    std::string words;  // a pattern of both systems' words
  };
  const Row rows[] = {
      {"http://127.0.0.1:1/f/10", "onnect to 127\\.0\\.0\\.1 port 1"},
      {"ftp://127.0.0.1:1/f", "onnect to 127\\.0\\.0\\.1 port 1"},
      {"http://zemvo-no-such-host.invalid/f/10",
       "(no such host|Could not resolve host): zemvo-no-such-host\\.invalid"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    TransferRequest r = requestFor(row.url);
    r.connectTimeoutMs = 5000;
    const Fetched f = fetch(r);
    EXPECT_NE(f.outcome.result, TransferResult::complete);
    EXPECT_TRUE(std::regex_search(f.outcome.error, std::regex(row.words))) << f.outcome.error;
    EXPECT_EQ(f.outcome.error.find("login"), std::string::npos) << f.outcome.error;
#ifdef _WIN32
    EXPECT_TRUE(std::regex_search(f.outcome.error, std::regex(" \\(WinINet error \\d+\\)$")))
        << f.outcome.error;
#endif
  }
}

#ifdef _WIN32
// One table of words for the page request and the transfer: the same code reads alike in
// both, a connection not made names the server once, and a code without words says which.
TEST(WinInetWords, ThePageRequestAndTheTransferSayTheSameWords) {
  struct Row {
    DWORD code;
    std::string page, transfer;
  };
  const Row rows[] = {
      {ERROR_INTERNET_NAME_NOT_RESOLVED, "no such host (12007)",
       "no such host: h (WinINet error 12007)"},
      {ERROR_INTERNET_CANNOT_CONNECT, "cannot connect (12029)",
       "cannot connect to h port 8 (WinINet error 12029)"},
      {WSAECONNREFUSED, "connection refused (10061)",
       "cannot connect to h port 8: connection refused (WinINet error 10061)"},
      {ERROR_INTERNET_TIMEOUT, "timed out (12002)", "a read timed out (WinINet error 12002)"},
      {ERROR_INTERNET_CONNECTION_RESET, "the answer was cut (12031)",
       "a read: the answer was cut (WinINet error 12031)"},
      {ERROR_INTERNET_SECURITY_CHANNEL_ERROR, "the secure connection failed (12157)",
       "a read: the secure connection failed (WinINet error 12157)"},
      {12345, "the request failed (12345)", "a read failed (WinINet error 12345)"},
  };
  transfer_detail::WireUrl url;
  url.host = "h";
  url.port = 8;
  for (const Row& row : rows) {
    EXPECT_EQ(internetFailure(row.code), row.page);
    EXPECT_EQ(wininet_transfer::errorText("a read", row.code, url), row.transfer);
  }
}
#endif

// FTP: TYPE I with and without REST, TYPE A, a user with a password.
TEST_F(TransferTest, FtpFilesAndRanges) {
  ASSERT_NE(ports().ftp, 0) << "ftp server not running";
  struct Case {
    std::string name, path;
    bool binary;
    std::int64_t offset, length;
    bool partial;
    std::int64_t total, first, count;
    std::string command;  // a command the server must have seen for it
  };
  const Case cases[] = {
      {"whole", "/data.bin", true, 0, -1, false, 100000, 0, 100000, "TYPE I"},
      {"rest range", "/data.bin", true, 1000, 500, true, 100000, 1000, 500, "REST 1000"},
      {"rest to the end", "/data.bin", true, 99000, -1, true, 100000, 99000, 1000, "REST 99000"},
      {"first bytes", "/data.bin", true, 0, 300, true, 100000, 0, 300, "TYPE I"},
      // Sent in bursts: the client meets an empty data connection between them.
      {"paused", "/pause.bin", true, 0, -1, false, 100000, 0, 100000, "TYPE I"},
      {"paused range", "/pause.bin", true, 30000, 40000, true, 100000, 30000, 40000, "REST 30000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TransferRequest r = requestFor(ftp() + c.path);
    r.ftpBinary = c.binary;
    r.offset = c.offset;
    r.length = c.length;
    r.receiveBlockSize = 4096;
    Fetched f = fetch(r);
    EXPECT_EQ(f.outcome.result, TransferResult::complete) << f.outcome.error;
    EXPECT_EQ(f.heads, 1);
    EXPECT_TRUE(f.head.ftp);
    EXPECT_EQ(f.head.status, 0);
    EXPECT_EQ(f.head.partial, c.partial);
    EXPECT_EQ(f.head.totalSize, c.total);
    EXPECT_EQ(f.head.bodyLength, c.count);
    EXPECT_TRUE(f.head.acceptRanges);
    EXPECT_EQ(f.outcome.received, c.count);
    EXPECT_TRUE(f.body == content(5, c.first, c.count)) << "bytes differ";
    EXPECT_LE(f.largestBlock, 4096u);
    EXPECT_NE(ftpLog().find("anonymous " + c.command + "\n"), std::string::npos) << c.command;
  }
}

// One thread's FTP ranges go on one logged-in session: a range stopped at its length, one
// abandoned part-way and a file refused each leave it fit for the next, whose bytes are its
// own. WinINet logs in for each transfer.
TEST_F(TransferTest, OneThreadsFtpRangesShareALoggedInSession) {
  ASSERT_NE(ports().ftp, 0) << "ftp server not running";
  const std::string user = uniqueKey("full64");
  auto request = [&](const std::string& path, std::int64_t offset, std::int64_t length) {
    return ftpRange(ftp() + path, user, offset, length);
  };
  for (const std::int64_t offset : {std::int64_t{0}, std::int64_t{1000}, std::int64_t{50000}}) {
    Fetched f = fetch(request("/data.bin", offset, 1000));
    ASSERT_EQ(f.outcome.result, TransferResult::complete) << f.outcome.error;
    EXPECT_TRUE(f.body == content(5, offset, 1000)) << offset;
  }
  TransferSink stop;
  stop.onHead = [](const TransferHead&) { return true; };
  stop.onData = [](const char*, std::size_t) { return false; };
  EXPECT_EQ(fetchRange(request("/data.bin", 2000, -1), stop, TransferCancel{}).result,
            TransferResult::abandoned);
  Fetched missing = fetch(request("/missing.bin", 0, -1));
  EXPECT_EQ(missing.outcome.result, TransferResult::failed);
  EXPECT_EQ(missing.outcome.head.status, 550) << missing.outcome.error;
  Fetched last = fetch(request("/data.bin", 90000, -1));
  ASSERT_EQ(last.outcome.result, TransferResult::complete) << last.outcome.error;
  EXPECT_TRUE(last.body == content(5, 90000, 10000));

  const std::string log = ftpLog();
  const int logins = timesIn(log, user + " PASS");
#ifdef _WIN32
  EXPECT_EQ(logins, 6) << log;
#else
  EXPECT_EQ(logins, 1) << log;
#endif
}

// A session the server ended after its transfer (as it ends an idle one) is not used again:
// the next range logs in anew and gets its bytes.
TEST_F(TransferTest, FtpSessionEndedByTheServerIsReplaced) {
  ASSERT_NE(ports().ftp, 0) << "ftp server not running";
  const std::string user = uniqueKey("drop");
  for (const std::int64_t offset : {std::int64_t{0}, std::int64_t{4000}, std::int64_t{8000}}) {
    TransferRequest r = ftpRange(ftp() + "/data.bin", user, offset, 1000);
    Fetched f = fetch(r);
    ASSERT_EQ(f.outcome.result, TransferResult::complete) << f.outcome.error;
    EXPECT_TRUE(f.body == content(5, offset, 1000)) << offset;
  }
  const std::string log = ftpLog();
  const int logins = timesIn(log, user + " PASS");
  EXPECT_EQ(logins, 3) << log;
}

// A thread's kept session ends with the thread, politely: the one session the server saw
// was ended with a QUIT.
TEST_F(TransferTest, FtpKeptSessionEndsWithItsThread) {
#ifdef _WIN32
  GTEST_SKIP() << "WinINet closes each transfer's FTP connection without a QUIT";
#endif
  ASSERT_NE(ports().ftp, 0) << "ftp server not running";
  const std::string user = uniqueKey("full64");
  std::vector<Fetched> got;
  std::thread worker([&] {
    for (const std::int64_t offset : {std::int64_t{0}, std::int64_t{30000}}) {
      TransferRequest r = ftpRange(ftp() + "/data.bin", user, offset, 2000);
      got.push_back(fetch(r));
    }
  });
  worker.join();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[1].body == content(5, 30000, 2000)) << got[1].outcome.error;
  const auto quits = [&] { return timesIn(ftpLog(), user + " QUIT\n"); };
  EXPECT_EQ(timesIn(ftpLog(), user + " PASS"), 1);
  EXPECT_TRUE(waitUntil([&] { return quits() == 1; })) << ftpLog();
}

// A server that stops answering mid-dialogue, its connection left open, or one that answers
// with a reply that never ends: the receive timeout ends the transfer at whatever step it
// stopped, with no byte handed over, and a cancel ends it at once however far away the
// timeout is.
TEST_F(TransferTest, FtpServerThatStopsAnswering) {
  ASSERT_NE(ports().ftp, 0) << "ftp server not running";
  auto request = [&](const std::string& user, std::int32_t timeoutMs) {
    TransferRequest r = ftpRange(ftp() + "/data.bin", user, 1000, 1000);
    r.receiveTimeoutMs = timeoutMs;
    return r;
  };
#ifdef _WIN32
  const char* const commands[] = {"PASS", "RETR"};  // WinINet's own dialogue asks no SIZE, EPSV
#else
  const char* const commands[] = {"PASS", "SIZE", "EPSV", "RETR"};
#endif
  std::vector<std::string> users{uniqueKey("endless")};
  for (const std::string command : commands) users.push_back(uniqueKey("mute-" + command));
  for (const std::string& user : users) {
    SCOPED_TRACE(user);
    Fetched f = fetch(request(user, 300));
    EXPECT_EQ(f.outcome.result, TransferResult::timedOut) << f.outcome.error;
    EXPECT_TRUE(f.body.empty());
  }
  const std::string user = uniqueKey("mute-RETR");
  TransferCancel cancel;
  Fetched f;
  std::thread worker([&] { f = fetch(request(user, 60000), cancel); });
  EXPECT_TRUE(waitUntil([&] { return ftpLog().find(user + " RETR") != std::string::npos; },
                        std::chrono::minutes(1), std::chrono::milliseconds(20)));
  cancel.cancel();
  worker.join();
  EXPECT_EQ(f.outcome.result, TransferResult::cancelled) << f.outcome.error;
}

// Over the IPv6 loopback: the data connection goes to the control connection's IPv6 address
// (EPSV), and the session is kept as over IPv4.
TEST_F(TransferTest, FtpOverIpv6) {
#ifdef _WIN32
  GTEST_SKIP() << "WinINet's FTP takes the bracketed literal for a name (no such host: ::1)";
#endif
  if (ports().ftp6 == 0) GTEST_SKIP() << "no IPv6 loopback on this machine";
  const std::string user = uniqueKey("full64");
  for (const std::int64_t offset : {std::int64_t{0}, std::int64_t{60000}}) {
    TransferRequest r =
        ftpRange("ftp://[::1]:" + std::to_string(ports().ftp6) + "/data.bin", user, offset, 3000);
    Fetched f = fetch(r);
    ASSERT_EQ(f.outcome.result, TransferResult::complete) << f.outcome.error;
    EXPECT_TRUE(f.body == content(5, offset, 3000)) << offset;
  }
  EXPECT_EQ(timesIn(ftpLog(), user + " PASS"), 1) << ftpLog();
}

// A server behind a NAT set up wrongly names an address in its PASV reply that does not
// reach it: the data connection goes to the control connection's address all the same.
TEST_F(TransferTest, FtpDataConnectionGoesToTheControlAddress) {
  ASSERT_NE(ports().ftp, 0) << "ftp server not running";
  const std::string user = uniqueKey("nat");
  for (const std::int64_t offset : {std::int64_t{0}, std::int64_t{2000}}) {
    SCOPED_TRACE(offset);
    TransferRequest r = requestFor(ftp() + "/data.bin");
    r.ftpUser = Text(std::string_view(user));
    r.ftpPassword = Text("any");
    r.offset = offset;
    Fetched f = fetch(r);
    EXPECT_EQ(f.outcome.result, TransferResult::complete) << f.outcome.error;
    EXPECT_TRUE(f.body == content(5, offset, 100000 - offset)) << "bytes differ";
  }
  const std::string log = ftpLog();
  EXPECT_NE(log.find(user + " RETR"), std::string::npos) << log;
}

// TYPE A: the server sends each line end as CR LF. libcurl gives the text in the local form
// (LF); WinINet gives what came over the wire (CR LF). A range is never asked for in TYPE A.
TEST_F(TransferTest, FtpTypeAIsTheWholeTextFile) {
  ASSERT_NE(ports().ftp, 0) << "ftp server not running";
  std::string lines;
#ifdef _WIN32
  const char* end = "\r\n";
#else
  const char* end = "\n";
#endif
  for (int i = 1; i <= 300; ++i) lines += "line " + std::to_string(i) + end;
  for (std::int64_t offset : {0, 100}) {
    SCOPED_TRACE(offset);
    TransferRequest r = requestFor(ftp() + "/lines.txt");
    r.ftpBinary = false;
    r.offset = offset;
    r.length = offset ? 50 : -1;
    Fetched f = fetch(r);
    EXPECT_EQ(f.outcome.result, TransferResult::complete) << f.outcome.error;
    EXPECT_FALSE(f.head.partial);
    EXPECT_EQ(f.body, lines);
  }
  const std::string log = ftpLog();
  EXPECT_NE(log.find("anonymous TYPE A\n"), std::string::npos);
  EXPECT_EQ(log.find("anonymous REST 100\n"), std::string::npos);
}

// The proxy is an HTTP proxy: an FTP transfer goes direct even when one is given.
TEST_F(TransferTest, FtpGoesDirectPastAnHttpProxy) {
  ASSERT_NE(ports().ftp, 0) << "ftp server not running";
  TransferRequest r = requestFor(ftp() + "/data.bin");
  r.proxy = Text("127.0.0.1:1");
  r.length = 1000;
  Fetched f = fetch(r);
  EXPECT_EQ(f.outcome.result, TransferResult::complete) << f.outcome.error;
  EXPECT_TRUE(f.body == content(5, 0, 1000));
}

TEST_F(TransferTest, FtpUserAndPassword) {
  ASSERT_NE(ports().ftp, 0) << "ftp server not running";
  TransferRequest r = requestFor(ftp() + "/private/secret.bin");
  r.ftpUser = Text("zemvo");
  r.ftpPassword = Text("secret");
  Fetched f = fetch(r);
  EXPECT_EQ(f.outcome.result, TransferResult::complete) << f.outcome.error;
  EXPECT_TRUE(f.body == content(9, 0, 4096));
  EXPECT_NE(ftpLog().find("zemvo RETR"), std::string::npos);

  // Anonymous may not read it; a wrong password does not log in. The password never
  // appears in the error text.
  TransferRequest anonymous = requestFor(ftp() + "/private/secret.bin");
  Fetched a = fetch(anonymous);
  EXPECT_EQ(a.outcome.result, TransferResult::failed);
  EXPECT_EQ(a.outcome.head.status, 550) << a.outcome.error;
  EXPECT_TRUE(a.body.empty());

  r.ftpPassword = Text("wrong-one");
  Fetched w = fetch(r);
  EXPECT_EQ(w.outcome.result, TransferResult::failed);
  EXPECT_EQ(w.outcome.head.status, 530) << w.outcome.error;
  EXPECT_FALSE(w.outcome.tooManyConnections);
  EXPECT_EQ(w.outcome.error.find("wrong-one"), std::string::npos);
}

// A line break in the file's name or the login would end the command it is part of and send
// one of the address's making: such a transfer is refused before it logs in.
TEST_F(TransferTest, FtpLineBreaksInTheAddressOrLoginAreRefused) {
  ASSERT_NE(ports().ftp, 0) << "ftp server not running";
  struct Case {
    const char* path;
    const char* user;
    const char* password;
  };
  const Case cases[] = {
      {"/data.bin%0d%0aDELE%20lines.txt", "", ""},
      {"/data.bin%0aNOOP", "", ""},
      {"/data.bin%00", "", ""},
      {"/data.bin", "crlf-user\r\nDELE lines.txt", "any"},
      {"/data.bin", "crlf-pass", "any\r\nDELE lines.txt"},
  };
  for (const Case& c : cases) {
    const std::size_t before = ftpLog().size();
    TransferRequest r = requestFor(ftp() + c.path);
    r.ftpUser = Text(c.user);
    r.ftpPassword = Text(c.password);
    Fetched f = fetch(r);
    EXPECT_EQ(f.outcome.result, TransferResult::refused) << c.path << " " << c.user;
    EXPECT_TRUE(f.body.empty());
    EXPECT_EQ(ftpLog().substr(before).find("DELE"), std::string::npos) << c.path << " " << c.user;
  }
}

// An answer in a content encoding is refused before any byte reaches the sink, whatever
// the server compressed it with; the request itself asked for identity.
TEST_F(TransferTest, EncodedAnswersAreRefused) {
  for (const std::string encoding : {"gzip", "br"}) {
    SCOPED_TRACE(encoding);
    const std::string key = uniqueKey("enc");
    TransferRequest r = requestFor(http() + "/f/5000?seed=3&encoding=" + encoding + "&key=" + key);
    r.offset = 1000;
    r.length = 100;
    Fetched f = fetch(r);
    EXPECT_EQ(f.outcome.result, TransferResult::refused) << f.outcome.error;
    EXPECT_EQ(f.outcome.error,
              "the server sent a compressed answer (Content-Encoding: " + encoding + ")");
    EXPECT_EQ(f.heads, 0);
    EXPECT_TRUE(f.body.empty());
    EXPECT_EQ(f.outcome.received, 0);
    const std::vector<std::string> log = requestLog(key);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("\"encoding\": \"identity\""), std::string::npos) << log[0];
  }
}

// Consecutive ranges of one thread go on one kept connection (no new handshake and slow
// start per range), over http and https; an answer abandoned part-way leaves no half-read
// connection behind: the next range gets its own bytes. On Linux the abandoned connection is
// closed, so the next range comes on a new one; WinINet may instead read the rest of a short
// answer and keep the connection (Wine does, for these 297 KB), which is as sound.
TEST_F(TransferTest, OneThreadsRangesShareAKeptConnection) {
  for (const std::string& base : {http(), https()}) {
    SCOPED_TRACE(base);
    const std::string key = uniqueKey("keep");
    const std::string url = base + "/f/300000?seed=4&key=" + key;
    for (std::int64_t offset : {0, 1000, 2000}) {
      TransferRequest r = requestFor(url);
      r.offset = offset;
      r.length = 1000;
      Fetched f = fetch(r);
      ASSERT_EQ(f.outcome.result, TransferResult::complete) << f.outcome.error;
      EXPECT_TRUE(f.body == content(4, offset, 1000));
    }
    // Abandoned after its first block, with most of the body still to come.
    TransferRequest cut = requestFor(url);
    cut.offset = 3000;
    TransferSink stop;
    stop.onHead = [](const TransferHead&) { return true; };
    stop.onData = [](const char*, std::size_t) { return false; };
    EXPECT_EQ(fetchRange(cut, stop, TransferCancel{}).result, TransferResult::abandoned);
    TransferRequest after = requestFor(url);
    after.offset = 5000;
    after.length = 1000;
    Fetched f = fetch(after);
    ASSERT_EQ(f.outcome.result, TransferResult::complete) << f.outcome.error;
    EXPECT_TRUE(f.body == content(4, 5000, 1000));

    const std::vector<std::string> log = requestLog(key);
    ASSERT_EQ(log.size(), 5u);
    std::vector<int> conns;
    for (const std::string& line : log) conns.push_back(connectionOf(line));
    SCOPED_TRACE(log[0] + log[1] + log[2] + log[3] + log[4]);
    EXPECT_GT(conns[0], 0);
    EXPECT_EQ(conns[1], conns[0]);
    EXPECT_EQ(conns[2], conns[0]);
    EXPECT_EQ(conns[3], conns[0]);
#ifndef _WIN32
    EXPECT_NE(conns[4], conns[3]);
#endif
  }
}

// A server that turns a connection away for being one too many says so, as it is, never as
// a timeout: a 421 (vsftpd, pure-ftpd) or a 530 about the maximum of clients (proftpd). One
// session holds the user's only place while the second asks.
TEST_F(TransferTest, FtpConnectionTooMany) {
  ASSERT_NE(ports().ftp, 0) << "ftp server not running";
  struct Case {
    std::string user;
    std::int32_t status;
    std::string error;
  };
  const Case cases[] = {
      {"full1", 421, "FTP 421 There are too many connections from your internet address."},
      {"busy1", 530, "FTP 530 Sorry, the maximum number of clients (1) from your host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    const std::string user = uniqueKey(c.user);
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false, letGo = false;
    TransferOutcome held;
    std::thread holder([&] {
      // The server holds the rest of hold.bin back until it has turned the second away.
      TransferRequest r = requestFor(ftp() + "/hold.bin");
      r.ftpUser = Text(std::string_view(user));
      r.ftpPassword = Text("any");
      TransferSink sink;
      sink.onHead = [](const TransferHead&) { return true; };
      sink.onData = [&](const char*, std::size_t) {
        std::unique_lock<std::mutex> lock(mutex);
        holding = true;
        changed.notify_all();
        changed.wait(lock, [&] { return letGo; });
        return false;
      };
      held = fetchRange(r, sink, TransferCancel{});
    });
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return holding; });
    }
    TransferRequest r = requestFor(ftp() + "/data.bin");
    r.ftpUser = Text(std::string_view(user));
    r.ftpPassword = Text("any");
    r.receiveTimeoutMs = 60000;
    Fetched f = fetch(r);
    {
      std::lock_guard<std::mutex> lock(mutex);
      letGo = true;
      changed.notify_all();
    }
    holder.join();
    EXPECT_EQ(held.result, TransferResult::abandoned) << held.error;
    EXPECT_EQ(f.outcome.result, TransferResult::failed) << f.outcome.error;
    EXPECT_TRUE(f.outcome.tooManyConnections);
    EXPECT_FALSE(f.outcome.restartRefused);
    EXPECT_EQ(f.outcome.head.status, c.status);
    EXPECT_EQ(f.outcome.error.rfind(c.error, 0), 0u) << f.outcome.error;
    EXPECT_EQ(f.heads, 0);
    EXPECT_TRUE(f.body.empty());
  }
}

// A server that accepts REST but refuses the RETR after it cannot resume after all; the
// same file from byte 0 is served.
TEST_F(TransferTest, FtpRetrRefusedAfterRest) {
  ASSERT_NE(ports().ftp, 0) << "ftp server not running";
  for (const std::int64_t length : {std::int64_t{500}, std::int64_t{-1}}) {
    SCOPED_TRACE(length);
    TransferRequest r = requestFor(ftp() + "/norestart/data.bin");
    r.offset = 1000;
    r.length = length;
    Fetched f = fetch(r);
    EXPECT_EQ(f.outcome.result, TransferResult::failed) << f.outcome.error;
    EXPECT_TRUE(f.outcome.restartRefused);
    EXPECT_FALSE(f.outcome.tooManyConnections);
    EXPECT_EQ(f.outcome.head.status, 451) << f.outcome.error;
    EXPECT_EQ(f.outcome.error.rfind("FTP 451 Restart not permitted", 0), 0u) << f.outcome.error;
    EXPECT_TRUE(f.body.empty());
  }
  Fetched whole = fetch(ftp() + "/norestart/data.bin");
  EXPECT_EQ(whole.outcome.result, TransferResult::complete) << whole.outcome.error;
  EXPECT_FALSE(whole.outcome.restartRefused);
  EXPECT_TRUE(whole.body == content(5, 0, 100000));
}

}  // namespace
}  // namespace zemvo::platform
