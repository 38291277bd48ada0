// The task from addTask to kind 4 over a scripted transfer layer: the events in order, the
// bytes, the faults a server can show, the target file's rules, resume and stopping.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>

#include "downloader/control_file.h"
#include "downloader/engine.h"
#include "tests/downloader/engine_fixture.h"
#include "tests/downloader/scripted_transport.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zemvo::testing {
namespace {

using downloader::TaskCause;

template <typename Change>
Fault faultWith(Change change) {
  Fault fault;
  change(fault);
  return fault;
}
constexpr std::int32_t kSize = 100000;

class EngineTask : public EngineTest {
 protected:
  // Runs one task over the server with the fixture's values to its end; the events it raised.
  std::vector<Event> runTask(ScriptedServer& server) {
    return runToEnd(param(), settings(server.transport()));
  }
};

TEST_F(EngineTask, FetchesThePartsOverSeveralConnectionsAndRenamesOnce) {
  ScriptedServer server(patternBytes(kSize));
  EXPECT_EQ(runTask(server),
            (std::vector<Event>{{EventKind::sizeKnown, kSize}, {EventKind::taskOver, kSize}}));
  EXPECT_EQ(readFile("file.bin"), server.content);
  EXPECT_EQ(folderNames(), std::vector<std::string>{"file.bin"});
  const std::vector<LoggedRequest> log = server.log();
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[0].offset, 0);
  EXPECT_EQ(log[0].length, -1);  // the first request asks for the whole file
  EXPECT_EQ(std::string(log[0].referer.view()), "http://files.test/dir/");
  EXPECT_EQ(std::string(log[0].userAgent.view()), "Zemvo-Updater/0.1.0");
  int ranged = 0;
  for (const LoggedRequest& entry : log) ranged += entry.length > 0 ? 1 : 0;
  EXPECT_GE(ranged, 3);
  // Nothing sent twice but the block that crosses a part's end.
  EXPECT_LE(server.bytesSent(), kSize + static_cast<std::int64_t>(log.size()) * 1024);
}

// A server that serves two connections of one client and turns the others away: the task
// goes on with two and completes, although eight refusals arrive together and outnumber its
// tries (5, as the release tool's, with no wait between them: a refusal taken for a failed
// try is seen at once). Each extra connection is turned away once: it then waits for a slot. The
// refusals may come before the served answers' heads (a real server answers 503 at once, and 206
// after it opened the file).
TEST_F(EngineTask, AServerThatGrantsTwoConnectionsGetsTheWholeFileOverTwo) {
  const struct {
    const char* label;
    bool ftp;
    std::int32_t status;
    bool headsAfterRefusals;
    // FTP: the kept first answer runs its part to the end once every request is out, before
    // the refusals come; its connection finds every other part owned and must wait for the
    // parts given back rather than leave (the count would then fall to one).
    bool firstEndsFirst = false;
  } cases[] = {{"HTTP 503", false, 503, false},
               {"HTTP 429", false, 429, false},
               {"FTP 421", true, 0, false},
               {"HTTP 503 before the heads", false, 503, true},
               {"FTP 421 before the heads", true, 0, true},
               {"FTP 421, the first part done before", true, 0, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EventRecorder::instance().reset();
    std::filesystem::remove(folder_ / "file.bin");
    ScriptedServer server(patternBytes(kSize, 11));
    server.ftp = c.ftp;
    server.connectionLimit = 2;
    server.limitStatus = c.status;
    server.holdRefusals = true;
    // The two served answers are under way when the eight refusals come. Over HTTP the first
    // answer (for the whole file) is dropped after its head and not held; over FTP it is kept
    // as the first part, so it is one of the two and held after its head like the other.
    const bool headsAfter = c.headsAfterRefusals;
    const bool firstKept = c.ftp;
    const bool firstEndsFirst = c.firstEndsFirst;
    server.script = [headsAfter, firstKept, firstEndsFirst](auto&, int n) {
      return faultWith([&](Fault& f) {
        if (n == 0) {
          if (firstKept) f.stallAfter = 1024;
          if (firstEndsFirst) f.stallUntilRequests = 10;
          return;
        }
        if (headsAfter) {
          f.stallBeforeHead = true;
        } else {
          f.stallAfter = 1024;
        }
      });
    };
    TaskParam p = param();
    p.connectionCount = 10;
    downloader::DownloaderSettings s = settings(server.transport());
    s.retryCount = 5;
    s.retryInterval = std::chrono::milliseconds(0);
    Download download;
    ASSERT_TRUE(downloader::addTaskWith(download, p, s));
    if (c.firstEndsFirst) {
      ASSERT_TRUE(waitUntil([&] {
        const std::vector<LoggedRequest> log = server.log();
        return server.stalled() == 9 && log.size() == 10 && log[0].sent >= kSize / 10;
      }));
    } else {
      ASSERT_TRUE(server.waitForStalls(10));
    }
    server.releaseRefusals();
    // Once every refusal is back, two answers are under way again.
    ASSERT_TRUE(waitUntil([&] { return server.refusalsReturned() == 8 && server.stalled() == 2; }));
    server.release();
    ASSERT_TRUE(EventRecorder::instance().waitForEnd());
    EXPECT_EQ(EventRecorder::instance().events().back(), (Event{EventKind::taskOver, kSize}))
        << outcome().message;
    EXPECT_EQ(readFile("file.bin"), server.content);
    EXPECT_EQ(server.turnedAway(), 8);
    // The parts given back are shared out to the two in larger ranges, not one by one.
    std::int64_t longest = 0;
    for (const LoggedRequest& entry : server.log()) {
      if (!entry.turnedAway) longest = std::max(longest, entry.length);
    }
    EXPECT_GT(longest, kSize / 10);
    ASSERT_TRUE(waitUntil([&] { return !downloader::holdsTask(download); }));
  }
}

// When no connection makes progress, the task fails after its tries with the cause as the
// server gave it: a connection refused as one too many with no other served is a failed try.
TEST_F(EngineTask, ATaskWithoutProgressFailsAfterItsTriesWithTheServersCause) {
  ScriptedServer server(patternBytes(kSize));
  server.ftp = true;
  server.connectionLimit = 0;  // every connection is one too many (another client holds them)
  downloader::DownloaderSettings s = settings(server.transport());
  EXPECT_EQ(runToEnd(param(), s), (std::vector<Event>{{EventKind::taskOver, 0}}));
  EXPECT_EQ(outcome().cause, TaskCause::connectionFailed);
  EXPECT_NE(outcome().message.find("421 There are too many connections"), std::string::npos)
      << outcome().message;
  EXPECT_EQ(server.log().size(), 4u);  // the first try and three more
}

// An FTP server that accepts REST but refuses the RETR after it: the file comes whole from
// byte 0 over one connection; each other connection asks at most once, and no part is asked
// for again once a refusal is known.
TEST_F(EngineTask, ARestartRefusedAfterRestGivesTheWholeFileFromByteZero) {
  ScriptedServer server(patternBytes(kSize, 12));
  server.ftp = true;
  server.script = [](auto&, int) { return faultWith([](Fault& f) { f.restartRefused = true; }); };
  TaskParam p = param();
  EXPECT_EQ(runToEnd(p, settings(server.transport())).back(), (Event{EventKind::taskOver, kSize}))
      << outcome().message;
  EXPECT_EQ(readFile("file.bin"), server.content);
  const std::vector<LoggedRequest> log = server.log();
  int fromInside = 0;
  std::set<std::int64_t> offsets;
  for (const LoggedRequest& entry : log) {
    if (entry.offset <= 0) continue;
    ++fromInside;
    EXPECT_TRUE(offsets.insert(entry.offset).second) << "asked twice from " << entry.offset;
  }
  EXPECT_LE(fromInside, p.connectionCount);
  EXPECT_EQ(log.back().offset, 0);
  EXPECT_EQ(log.back().length, -1);
  EXPECT_EQ(log.back().sent, kSize);
}

// What trying again cannot help (a certificate no authority vouches for, a compressed answer)
// ends the task at once with that cause: no second try (a try would wait an hour).
TEST_F(EngineTask, ARefusedTransferEndsTheTaskAtOnceWithItsCause) {
  const struct {
    const char* label;
    bool firstRequest;  // refused from the first request, else only the ranges
  } cases[] = {{"first request", true}, {"a range", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EventRecorder::instance().reset();
    ScriptedServer server(patternBytes(kSize));
    const bool firstRequest = c.firstRequest;
    server.script = [firstRequest](const platform::TransferRequest& request, int) {
      return faultWith([&](Fault& f) {
        f.delayPerBlockMs = 1;
        if (firstRequest || request.length > 0) f.refused = "SSL certificate problem: self-signed";
      });
    };
    downloader::DownloaderSettings s = settings(server.transport());
    s.retryInterval = std::chrono::hours(1);
    EXPECT_EQ(runToEnd(param(), s).back(), (Event{EventKind::taskOver, 0}));
    EXPECT_EQ(outcome().cause, TaskCause::refused);
    EXPECT_EQ(outcome().message, "SSL certificate problem: self-signed");
    // One request, or the first one and at most one range per connection.
    EXPECT_LE(server.log().size(), c.firstRequest ? 1u : 5u);
    EXPECT_FALSE(exists("file.bin"));
  }
}

// A file the plan would not cut, or one within the first request's range, is fetched by its
// first answer alone: one request.
TEST_F(EngineTask, ASmallFileTakesOneRequest) {
  // minimumSplit 2048, four connections: 4000 bytes make no two parts of 2048.
  const struct {
    std::int64_t firstRange;
    std::vector<std::size_t> sizes;
  } cases[] = {{0, {0, 1, 1000, 2047, 4000}}, {8192, {0, 1, 1000, 4000, 8191, 8192}}};
  for (const auto& c : cases) {
    for (const std::size_t size : c.sizes) {
      SCOPED_TRACE(std::to_string(c.firstRange) + " " + std::to_string(size));
      EventRecorder::instance().reset();
      std::filesystem::remove(folder_ / "file.bin");
      ScriptedServer server(patternBytes(size, 13));
      downloader::DownloaderSettings s = settings(server.transport());
      s.firstRange = c.firstRange;
      EXPECT_EQ(runToEnd(param(), s).back(),
                (Event{EventKind::taskOver, static_cast<std::int32_t>(size)}))
          << outcome().message;
      EXPECT_EQ(readFile("file.bin"), server.content);
      ASSERT_EQ(server.log().size(), 1u);
      EXPECT_EQ(server.log()[0].offset, 0);
      EXPECT_EQ(server.log()[0].length, c.firstRange > 0 ? c.firstRange : -1);
      EXPECT_EQ(server.log()[0].sent, static_cast<std::int64_t>(size));
    }
  }
}

// A larger file keeps its first answer, a range from byte 0, as its first part: its bytes are
// never asked for again, and the same connection goes on with the rest of its share.
TEST_F(EngineTask, TheFirstAnswerIsKeptAsTheFirstPart) {
  ScriptedServer server(patternBytes(kSize, 5));
  downloader::DownloaderSettings s = settings(server.transport());
  s.firstRange = 8192;
  EXPECT_EQ(runToEnd(param(), s).back(), (Event{EventKind::taskOver, kSize})) << outcome().message;
  EXPECT_EQ(readFile("file.bin"), server.content);
  const std::vector<LoggedRequest> log = server.log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0].offset, 0);
  EXPECT_EQ(log[0].length, 8192);
  EXPECT_EQ(log[0].sent, 8192);  // read to its end, not let go after the head
  std::int64_t asked = 0;
  for (std::size_t i = 1; i < log.size(); ++i) {
    EXPECT_GE(log[i].offset, 8192) << i;
    EXPECT_LE(log[i].offset + log[i].length, kSize) << i;
    asked += log[i].length;
  }
  // Four shares and the lead: the rest of the file asked for once, but for a part split by
  // a connection that finished first (then asked for twice, and cut where it was split).
  EXPECT_GE(asked, kSize - 8192);
  EXPECT_LE(server.bytesSent(), kSize + static_cast<std::int64_t>(log.size()) * 1024);
}

// A first range the server cannot give (an empty file answers 416), or gives wrongly, is
// asked again at once without a range; a server that ignores ranges sends the whole file to
// it, which is kept.
TEST_F(EngineTask, AFirstRangeTheServerCannotGiveFallsBackToTheWholeFile) {
  const struct {
    const char* label;
    std::size_t size;
    Fault first;  // the first request's answer
    std::size_t requests;
  } cases[] = {{"416", 0, faultWith([](Fault& f) { f.status = 416; }), 2},
               {"wrong Content-Range", 4000, faultWith([](Fault& f) { f.shiftRange = 1; }), 2},
               {"range ignored", kSize, faultWith([](Fault& f) { f.ignoreRange = true; }), 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EventRecorder::instance().reset();
    std::filesystem::remove(folder_ / "file.bin");
    ScriptedServer server(patternBytes(c.size, 3));
    server.script = [&](const platform::TransferRequest&, int n) {
      return n == 0 ? c.first : Fault{};
    };
    downloader::DownloaderSettings s = settings(server.transport());
    s.firstRange = 8192;
    s.retryInterval = std::chrono::hours(1);  // a failed try would hold the test
    EXPECT_EQ(runToEnd(param(), s).back(),
              (Event{EventKind::taskOver, static_cast<std::int32_t>(c.size)}))
        << outcome().message;
    EXPECT_EQ(readFile("file.bin"), server.content);
    const std::vector<LoggedRequest> log = server.log();
    ASSERT_EQ(log.size(), c.requests);
    EXPECT_EQ(log[0].length, 8192);
    EXPECT_EQ(log.back().offset, 0);
    EXPECT_EQ(log.back().length, c.requests == 1 ? 8192 : -1);
  }
}

struct FaultCase {
  const char* name;
  std::function<void(ScriptedServer&)> setUp;
  bool succeeds;
  TaskCause cause;
  bool sizeEvent;  // kind 3 expected
  // Set: the task's own wait between tries (a Retry-After must go before it).
  std::optional<std::chrono::milliseconds> retryInterval = std::nullopt;
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class EngineFaults : public EngineTask, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(EngineFaults, GiveTheRightBytesOrAFailedTaskWithoutATarget) {
  const FaultCase& c = GetParam();
  ScriptedServer server(patternBytes(kSize, 7));
  c.setUp(server);
  downloader::DownloaderSettings s = settings(server.transport());
  if (c.retryInterval) s.retryInterval = *c.retryInterval;
  const std::vector<Event> events = runToEnd(param(), s);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, EventKind::taskOver);
  EXPECT_EQ(events.size(), c.sizeEvent ? 2u : 1u);
  if (c.sizeEvent) {
    EXPECT_EQ(events.front(), (Event{EventKind::sizeKnown, kSize}));
  }
  if (c.succeeds) {
    EXPECT_EQ(events.back().value, kSize);
    EXPECT_EQ(readFile("file.bin"), server.content);
    EXPECT_EQ(folderNames(), std::vector<std::string>{"file.bin"});
  } else {
    EXPECT_EQ(events.back().value, 0);
    EXPECT_FALSE(exists("file.bin"));
    EXPECT_EQ(outcome().cause, c.cause) << outcome().message;
  }
}

Fault onFirst(int n, int count, Fault fault) { return n < count ? fault : Fault{}; }

INSTANTIATE_TEST_SUITE_P(
    Table, EngineFaults,
    ::testing::Values(
        FaultCase{"drops",
                  [](ScriptedServer& s) {
                    s.script = [](auto&, int n) {
                      return onFirst(n, 3, faultWith([](Fault& f) { f.dropAfter = 3000; }));
                    };
                  },
                  true, TaskCause::none, true},
        FaultCase{"timeouts",
                  [](ScriptedServer& s) {
                    s.script = [](auto&, int n) {
                      return onFirst(n, 2, faultWith([](Fault& f) { f.timeOut = true; }));
                    };
                  },
                  true, TaskCause::none, true},
        FaultCase{"ranges_ignored",
                  [](ScriptedServer& s) {
                    s.script = [](auto&, int) {
                      return faultWith([](Fault& f) { f.ignoreRange = true; });
                    };
                  },
                  true, TaskCause::none, true},
        FaultCase{"wrong_content_range",
                  [](ScriptedServer& s) {
                    s.script = [](auto&, int n) {
                      return n >= 1 && n <= 2 ? faultWith([](Fault& f) { f.shiftRange = 100; })
                                              : Fault{};
                    };
                  },
                  true, TaskCause::none, true},
        FaultCase{"etag_changed",
                  [](ScriptedServer& s) {
                    s.script = [](auto&, int n) {
                      return n >= 1 ? faultWith([](Fault& f) { f.etag = "\"v2\""; }) : Fault{};
                    };
                  },
                  false, TaskCause::fileChanged, true},
        FaultCase{"size_changed",
                  [](ScriptedServer& s) {
                    s.script = [](auto&, int n) {
                      return n >= 1 ? faultWith([](Fault& f) { f.totalSize = kSize + 1; })
                                    : Fault{};
                    };
                  },
                  false, TaskCause::fileChanged, true},
        // The whole-file way checks the first answer's identity too: after the first
        // answer's connection died (no ranges), and after every range was answered with
        // the whole file (the last connection left fetches it whole).
        FaultCase{"no_ranges_size_changed_after_drop",
                  [](ScriptedServer& s) {
                    s.acceptRanges = false;
                    s.script = [](auto&, int n) {
                      return faultWith([n](Fault& f) {
                        if (n == 0) f.dropAfter = 30000;
                        if (n >= 1) f.totalSize = kSize + 1;
                      });
                    };
                  },
                  false, TaskCause::fileChanged, true},
        FaultCase{"no_ranges_etag_changed_after_drop",
                  [](ScriptedServer& s) {
                    s.acceptRanges = false;
                    s.script = [](auto&, int n) {
                      return faultWith([n](Fault& f) {
                        if (n == 0) f.dropAfter = 30000;
                        if (n >= 1) f.etag = "\"v2\"";
                      });
                    };
                  },
                  false, TaskCause::fileChanged, true},
        FaultCase{"ranges_ignored_then_whole_size_changed",
                  [](ScriptedServer& s) {
                    s.script = [](const platform::TransferRequest& request, int n) {
                      const bool ranged = request.offset != 0 || request.length >= 0;
                      return faultWith([&](Fault& f) {
                        if (n == 0) f.dropAfter = 30000;
                        f.ignoreRange = ranged;
                        if (n >= 1 && !ranged) f.totalSize = kSize + 1;
                      });
                    };
                  },
                  false, TaskCause::fileChanged, true},
        FaultCase{"not_found",
                  [](ScriptedServer& s) {
                    s.script = [](auto&, int) {
                      return faultWith([](Fault& f) { f.status = 404; });
                    };
                  },
                  false, TaskCause::httpStatus, false},
        FaultCase{"server_errors",
                  [](ScriptedServer& s) {
                    s.script = [](auto&, int n) {
                      return onFirst(n, 3, faultWith([](Fault& f) { f.status = 500; }));
                    };
                  },
                  true, TaskCause::none, true},
        FaultCase{"retry_after",
                  [](ScriptedServer& s) {
                    s.script = [](auto&, int n) {
                      return onFirst(n, 2, faultWith([](Fault& f) {
                                       f.status = 503;
                                       f.retryAfterSeconds = 0;
                                     }));
                    };
                  },
                  true, TaskCause::none, true, std::chrono::hours(1)},
        FaultCase{"slow",
                  [](ScriptedServer& s) {
                    s.script = [](auto&, int) {
                      return faultWith([](Fault& f) { f.delayPerBlockMs = 1; });
                    };
                  },
                  true, TaskCause::none, true},
        FaultCase{"no_ranges_with_drops",
                  [](ScriptedServer& s) {
                    s.acceptRanges = false;
                    s.script = [](auto&, int n) {
                      return onFirst(n, 2, faultWith([](Fault& f) { f.dropAfter = 50000; }));
                    };
                  },
                  true, TaskCause::none, true},
        FaultCase{"ftp_rest_refused",
                  [](ScriptedServer& s) {
                    s.ftp = true;
                    s.script = [](auto&, int) {
                      return faultWith([](Fault& f) { f.ignoreRange = true; });
                    };
                  },
                  true, TaskCause::none, true},
        FaultCase{"ftp_parts", [](ScriptedServer& s) { s.ftp = true; }, true, TaskCause::none,
                  true},
        FaultCase{"unknown_size",
                  [](ScriptedServer& s) {
                    s.acceptRanges = false;
                    s.sizeKnown = false;
                  },
                  true, TaskCause::none, false}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST_F(EngineTask, AServerWithoutRangesIsFetchedWholeOverOneConnection) {
  ScriptedServer server(patternBytes(kSize));
  server.acceptRanges = false;
  server.script = [](auto&, int n) {
    return onFirst(n, 1, faultWith([](Fault& f) { f.dropAfter = 40000; }));
  };
  runTask(server);
  EXPECT_EQ(readFile("file.bin"), server.content);
  for (const LoggedRequest& entry : server.log()) {
    EXPECT_EQ(entry.offset, 0);
    EXPECT_EQ(entry.length, -1);
  }
}

TEST_F(EngineTask, AFinishedConnectionTakesOverPartOfASlowOne) {
  constexpr std::int32_t size = 64 * 1024;
  ScriptedServer server(patternBytes(size));
  // The second connection's request stalls after 1 KiB until the test lets it go.
  server.script = [](const platform::TransferRequest& request, int) {
    return request.offset == size / 2 ? faultWith([](Fault& f) { f.stallAfter = 1024; }) : Fault{};
  };
  TaskParam p = param();
  p.connectionCount = 2;
  Download download;
  ASSERT_TRUE(downloader::addTaskWith(download, p, settings(server.transport())));
  const auto stolen = [&] {
    for (const LoggedRequest& entry : server.log()) {
      if (entry.offset > size / 2 && entry.offset < size && entry.sent > 0) return true;
    }
    return false;
  };
  EXPECT_TRUE(waitUntil(stolen));
  server.release();
  ASSERT_TRUE(EventRecorder::instance().waitForEnd());
  EXPECT_EQ(readFile("file.bin"), server.content);
}

TEST_F(EngineTask, AnExistingTargetFollowsTheEventRoutinesAnswer) {
  const struct {
    int answer;
    const char* written;  // where the download lands; nullptr: nowhere
  } cases[] = {{0, "file(1).bin"}, {1, nullptr}, {2, "file.bin"}, {7, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    TearDown();
    SetUp();
    EventRecorder::instance().reset(c.answer);
    std::ofstream(folder_ / "file.bin") << "old";
    ScriptedServer server(patternBytes(kSize, 3));
    const std::vector<Event> events = runTask(server);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], (Event{EventKind::sizeKnown, kSize}));
    EXPECT_EQ(events[1], (Event{EventKind::targetExists, kSize}));
    EXPECT_EQ(events[2], (Event{EventKind::taskOver, c.written ? kSize : 0}));
    if (c.written) {
      EXPECT_EQ(readFile(c.written), server.content);
    }
    if (c.written == nullptr || std::string(c.written) != "file.bin") {
      EXPECT_EQ(readFile("file.bin"), "old");
    }
    const std::vector<std::string> expected =
        c.written && std::string(c.written) != "file.bin"
            ? std::vector<std::string>{"file(1).bin", "file.bin"}
            : std::vector<std::string>{"file.bin"};
    EXPECT_EQ(folderNames(), expected);
  }
}

// An old target that cannot be replaced (a running program on Windows, a file held open
// without delete sharing, a read-only file): the download lands under the first free "(N)"
// name instead, and the outcome names that file.
TEST_F(EngineTask, AnOldTargetThatCannotBeReplacedGivesTheFirstFreeNumberedName) {
  EventRecorder::instance().reset(2);
  std::ofstream(folder_ / "file.bin") << "old";
  std::ofstream(folder_ / "file(1).bin") << "taken";
  ScriptedServer server(patternBytes(kSize, 5));
  downloader::DownloaderSettings s = settings(server.transport());
  const Text old = path("file.bin");
  s.renameOver = [old](const Text& from, const Text& to) {
    return to == old ? platform::FileError::accessDenied : platform::renameOver(from, to);
  };
  EXPECT_EQ(runToEnd(param(), s), (std::vector<Event>{{EventKind::sizeKnown, kSize},
                                                      {EventKind::targetExists, kSize},
                                                      {EventKind::taskOver, kSize}}));
  EXPECT_TRUE(outcome().success()) << outcome().message;
  EXPECT_EQ(outcome().target, path("file(2).bin"));
  EXPECT_EQ(readFile("file(2).bin"), server.content);
  EXPECT_EQ(readFile("file.bin"), "old");
  EXPECT_EQ(folderNames(), (std::vector<std::string>{"file(1).bin", "file(2).bin", "file.bin"}));

  // A folder where nothing can be renamed: the task fails and leaves only the old files.
  EventRecorder::instance().reset(2);
  s.renameOver = [](const Text&, const Text&) { return platform::FileError::accessDenied; };
  EXPECT_EQ(runToEnd(param(), s).back(), (Event{EventKind::taskOver, 0}));
  EXPECT_EQ(outcome().cause, TaskCause::accessDenied);
  EXPECT_EQ(folderNames(), (std::vector<std::string>{"file(1).bin", "file(2).bin", "file.bin"}));
}

#ifdef _WIN32
// The same through the system: the old file held open without FILE_SHARE_DELETE makes the
// rename over it fail.
TEST_F(EngineTask, AnOldTargetHeldOpenGivesTheNumberedName) {
  EventRecorder::instance().reset(2);
  std::ofstream(folder_ / "file.bin") << "old";
  const HANDLE held = CreateFileW((folder_ / "file.bin").wstring().c_str(), GENERIC_READ,
                                  FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  ScriptedServer server(patternBytes(kSize, 6));
  EXPECT_EQ(runTask(server).back(), (Event{EventKind::taskOver, kSize}));
  CloseHandle(held);
  EXPECT_EQ(outcome().target, path("file(1).bin"));
  EXPECT_EQ(readFile("file(1).bin"), server.content);
  EXPECT_EQ(readFile("file.bin"), "old");
}
#endif

TEST_F(EngineTask, NumbersOneTo99AllTakenIsAFailedTask) {
  std::ofstream(folder_ / "file.bin") << "old";
  for (int n = 1; n <= 98; ++n) std::ofstream(folder_ / ("file(" + std::to_string(n) + ").bin"));
  ScriptedServer server(patternBytes(kSize));
  runTask(server);
  EXPECT_EQ(readFile("file(99).bin"), server.content);  // the last free one

  EventRecorder::instance().reset();
  ScriptedServer again(patternBytes(kSize, 2));
  EXPECT_EQ(runTask(again).back(), (Event{EventKind::taskOver, 0}));
  EXPECT_EQ(outcome().cause, TaskCause::noFreeName);
  EXPECT_EQ(folderNames().size(), 100u);
}

TEST_F(EngineTask, FileFailuresEndTheTaskAndTouchNothingElse) {
  std::ofstream(folder_ / "neighbour.txt") << "keep";
  const auto failsWith = [&](TaskParam p, TaskCause cause, downloader::DownloaderSettings s) {
    EventRecorder::instance().reset();
    EXPECT_EQ(runToEnd(p, s).back(), (Event{EventKind::taskOver, 0}));
    EXPECT_EQ(outcome().cause, cause) << outcome().message;
    EXPECT_EQ(readFile("neighbour.txt"), "keep");
  };
  ScriptedServer server(patternBytes(kSize));

  std::filesystem::create_directory(folder_ / "dir.bin");
  failsWith(param("dir.bin"), TaskCause::targetIsDirectory, settings(server.transport()));
  EXPECT_TRUE(std::filesystem::is_directory(folder_ / "dir.bin"));

  // 259 bytes: the target fits, its temporary file beside it would not.
  const std::size_t room = 259 - std::string(path("").view()).size();
  TaskParam longName = param(std::string(room, 'n'));
  ASSERT_EQ(longName.localPath.length(), 259);
  failsWith(longName, TaskCause::pathTooLong, settings(server.transport()));

  // A size no disk holds: the reservation fails before the first byte.
  ScriptedServer huge(patternBytes(kSize));
  huge.script = [](auto&, int) {
    return faultWith([](Fault& f) { f.totalSize = std::int64_t{1} << 52; });
  };
  downloader::DownloaderSettings unbounded = settings(huge.transport());
  unbounded.maxSize = -1;
  failsWith(param(), TaskCause::diskFull, unbounded);

  TaskParam missingFolder = param("no-such-folder/file.bin");
  failsWith(missingFolder, TaskCause::fileError, settings(server.transport()));

  EXPECT_EQ(folderNames(), (std::vector<std::string>{"dir.bin", "neighbour.txt"}));
}

// The bounds of a task: a size above maxSize (announced, or reached by a file of unknown
// size), or one that leaves less than the margin free, ends the task at once with no file.
TEST_F(EngineTask, ASizeBeyondTheBoundsEndsTheTaskAtOnceLeavingNoFile) {
  const struct {
    const char* label;
    bool sizeKnown;
    std::int64_t maxSize;
    std::int64_t free;
    TaskCause cause;
  } cases[] = {
      {"above the largest size", true, kSize - 1, std::int64_t{1} << 40, TaskCause::tooLarge},
      {"unknown size growing above it", false, kSize / 2, std::int64_t{1} << 40,
       TaskCause::tooLarge},
      {"exactly the free space", true, -1, kSize, TaskCause::diskFull},
      {"inside the margin", true, -1, kSize + (std::int64_t{64} << 20) - 1, TaskCause::diskFull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EventRecorder::instance().reset();
    ScriptedServer server(patternBytes(kSize));
    server.sizeKnown = c.sizeKnown;
    downloader::DownloaderSettings s = settings(server.transport());
    s.maxSize = c.maxSize;
    const std::int64_t free = c.free;
    s.freeSpace = [free](const Text&) { return free; };
    EXPECT_EQ(runToEnd(param(), s).back(), (Event{EventKind::taskOver, 0}));
    EXPECT_EQ(outcome().cause, c.cause) << outcome().message;
    EXPECT_EQ(server.log().size(), 1u) << "the task was tried again";
    EXPECT_TRUE(folderNames().empty());
  }
}

// A transfer that trickles (here about 50 bytes a second against a lowest speed of 1 KiB/s
// over 200 ms) is a failed try: it is tried again, and since a trickle is no progress, the
// task gives up after its tries.
TEST_F(EngineTask, ATrickleIsAFailedTryAndTheTaskGivesUp) {
  ScriptedServer server(patternBytes(kSize));
  server.script = [](auto&, int) { return faultWith([](Fault& f) { f.delayPerBlockMs = 20; }); };
  TaskParam p = param();
  p.connectionCount = 1;
  p.receiveBlockSize = 1;
  downloader::DownloaderSettings s = settings(server.transport());
  s.retryCount = 2;
  s.lowSpeedWindow = std::chrono::milliseconds(200);
  EXPECT_EQ(runToEnd(p, s).back(), (Event{EventKind::taskOver, 0}));
  EXPECT_EQ(outcome().cause, TaskCause::timedOut) << outcome().message;
  EXPECT_EQ(server.log().size(), 3u);
  EXPECT_LT(server.bytesSent(), kSize);
}

#ifndef _WIN32
// Links and other files at the temporary and the control file's names: a fresh start
// replaces the name itself, and what a link leads to is never written nor made executable.
TEST_F(EngineTask, ALinkAtTheTemporaryOrControlNameIsNeverFollowed) {
  const std::filesystem::path outside =
      folder_.parent_path() / (folder_.filename().string() + "-victim");
  std::filesystem::create_directories(outside);
  std::ofstream(outside / "part") << "victim";
  std::ofstream(outside / "ctl") << "victim";
  std::filesystem::create_symlink(outside / "part", folder_ / "file.bin.part");
  std::filesystem::create_symlink(outside / "ctl", folder_ / "file.bin.part.ctl");
  ScriptedServer server(patternBytes(kSize));
  server.script = [](auto&, int n) {
    // The first try stops half-way, so that the control file is written and read.
    return faultWith([n](Fault& f) { f.dropAfter = n == 0 ? kSize / 2 : -1; });
  };
  TaskParam p = param();
  p.connectionCount = 1;
  EXPECT_EQ(runToEnd(p, settings(server.transport())).back(), (Event{EventKind::taskOver, kSize}));
  EXPECT_EQ(readFile("file.bin"), server.content);
  for (const char* name : {"part", "ctl"}) {
    std::ifstream in(outside / name);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "victim") << name;
    EXPECT_EQ(
        std::filesystem::status(outside / name).permissions() & std::filesystem::perms::owner_exec,
        std::filesystem::perms::none);
  }
  std::filesystem::remove_all(outside);
}
#endif

TEST_F(EngineTask, AReadOnlyFolderIsAFailedTask) {
#ifdef _WIN32
  GTEST_SKIP() << "folder permissions are not POSIX modes here";
#else
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  std::filesystem::permissions(
      folder_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  ScriptedServer server(patternBytes(kSize));
  EXPECT_EQ(runTask(server).back(), (Event{EventKind::taskOver, 0}));
  EXPECT_EQ(outcome().cause, TaskCause::accessDenied);
  EXPECT_TRUE(folderNames().empty());
#endif
}

class EngineResume : public EngineTask {
 protected:
  // Starts a task whose every request stalls after 16 KiB, stops it once all are stalled,
  // and gives the bytes it had.
  std::int64_t stopHalfWay() {
    ScriptedServer server(patternBytes(kSize, 5));
    server.script = [](auto&, int) {
      return faultWith([](Fault& f) { f.stallAfter = 16 * 1024; });
    };
    Download download;
    EXPECT_TRUE(downloader::addTaskWith(download, param(), settings(server.transport())));
    EXPECT_TRUE(server.waitForStalls(4));
    const std::int64_t done = downloader::doneLength64(download);
    destroyDownload(download);
    EXPECT_TRUE(EventRecorder::instance().waitForEnd());
    const std::vector<Event> events = EventRecorder::instance().events();
    EXPECT_EQ(events.back(), (Event{EventKind::taskOver, static_cast<std::int32_t>(done)}));
    EXPECT_FALSE(exists("file.bin"));
    EXPECT_TRUE(exists("file.bin.part"));
    EXPECT_TRUE(exists("file.bin.part.ctl"));
    EventRecorder::instance().reset();
    return done;
  }
};

TEST_F(EngineResume, ANewTaskFetchesOnlyTheMissingBytes) {
  const std::int64_t done = stopHalfWay();
  ASSERT_GT(done, 0);
  ScriptedServer server(patternBytes(kSize, 5));
  runTask(server);
  EXPECT_EQ(readFile("file.bin"), server.content);
  // The missing bytes, and at most one block more per request (the block that crosses a
  // part's end after a split).
  EXPECT_GE(server.bytesSent(), kSize - done);
  EXPECT_LE(server.bytesSent(),
            kSize - done + static_cast<std::int64_t>(server.log().size()) * 1024);
  EXPECT_LT(server.bytesSent(), kSize);
  EXPECT_EQ(folderNames(), std::vector<std::string>{"file.bin"});
}

// A resume asks for its gaps: a gap is one part, or a few when connections would be idle,
// never pieces cut across the gaps.
TEST_F(EngineResume, AResumeAsksForItsGaps) {
  ScriptedServer server(patternBytes(kSize, 14));
  std::string kept = server.content;
  std::fill(kept.begin() + 30000, kept.begin() + 40000, 'x');
  std::fill(kept.begin() + 41000, kept.begin() + 60000, 'x');
  std::ofstream(folder_ / "file.bin.part", std::ios::binary) << kept;
  downloader::ControlRecord record;
  record.url = "http://files.test/dir/file.bin";
  record.size = kSize;
  record.validator = "E\"v1\"";
  record.done = {{0, 30000}, {40000, 41000}, {60000, kSize}};
  std::ofstream(folder_ / "file.bin.part.ctl", std::ios::binary)
      << downloader::encodeControl(record);
  downloader::DownloaderSettings s = settings(server.transport());
  s.minimumSplit = 5000;  // parts of 5000 to 9500 bytes: none is split again
  EXPECT_EQ(runToEnd(param(), s).back(), (Event{EventKind::taskOver, kSize})) << outcome().message;
  EXPECT_EQ(readFile("file.bin"), server.content);
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
  for (const LoggedRequest& entry : server.log()) {
    if (entry.length > 0) ranges.emplace_back(entry.offset, entry.offset + entry.length);
  }
  std::sort(ranges.begin(), ranges.end());
  EXPECT_EQ(ranges, (std::vector<std::pair<std::int64_t, std::int64_t>>{
                        {30000, 35000}, {35000, 40000}, {41000, 50500}, {50500, 60000}}));
  EXPECT_EQ(server.bytesSent(), 29000);  // the first answer's body is not read
}

TEST_F(EngineResume, AChangedFileOrABrokenControlFileStartsAgain) {
  stopHalfWay();
  ScriptedServer changed(patternBytes(kSize, 6));
  changed.etag = "\"v2\"";
  runTask(changed);
  EXPECT_EQ(readFile("file.bin"), changed.content);
  EXPECT_GE(changed.bytesSent(), kSize);

  std::filesystem::remove(folder_ / "file.bin");
  stopHalfWay();
  {
    std::fstream control(folder_ / "file.bin.part.ctl",
                         std::ios::in | std::ios::out | std::ios::binary);
    control.seekp(20);
    control.put('#');
  }
  ScriptedServer same(patternBytes(kSize, 5));
  runTask(same);
  EXPECT_EQ(readFile("file.bin"), same.content);
  EXPECT_GE(same.bytesSent(), kSize);
}

// A control file that is no regular file is no record, and reading it never waits: a FIFO
// of that name blocked the task's thread in its open for ever.
TEST_F(EngineResume, AControlFileThatIsAFifoIsNoRecord) {
#ifdef _WIN32
  GTEST_SKIP() << "no FIFOs in the file system here";
#else
  ASSERT_EQ(mkfifo((folder_ / "file.bin.part.ctl").c_str(), 0600), 0);
  ScriptedServer server(patternBytes(kSize));
  EXPECT_EQ(runTask(server),
            (std::vector<Event>{{EventKind::sizeKnown, kSize}, {EventKind::taskOver, kSize}}));
  EXPECT_EQ(readFile("file.bin"), server.content);
  EXPECT_EQ(folderNames(), std::vector<std::string>{"file.bin"});
#endif
}

TEST_F(EngineTask, DestroyReturnsWhileTheConnectionsAreStillBlocked) {
  ScriptedServer server(patternBytes(kSize));
  // A transfer layer that does not hear the cancel: only stopWait bounds the wait.
  server.script = [](auto&, int) {
    return faultWith([](Fault& f) {
      f.deaf = true;
      f.stallAfter = 4096;
    });
  };
  TaskParam p = param();
  p.stopWait = 50;
  Download download;
  ASSERT_TRUE(downloader::addTaskWith(download, p, settings(server.transport())));
  ASSERT_TRUE(server.waitForStalls(4));
  destroyDownload(download);
  EXPECT_FALSE(downloader::holdsTask(download));
  EXPECT_EQ(doneLength(download), 0);
  EXPECT_EQ(server.stalled(), 4);  // returned while the server still holds them
  // The end of a program waits for the stopped task's threads, and says when they outlast it.
  EXPECT_FALSE(downloader::waitForDownloadThreads(std::chrono::milliseconds(0)));
  server.release();
  EXPECT_TRUE(downloader::waitForDownloadThreads(std::chrono::minutes(1)));
  ASSERT_TRUE(EventRecorder::instance().waitForEnd());
  EXPECT_EQ(EventRecorder::instance().events().back().kind, EventKind::taskOver);
  EXPECT_FALSE(exists("file.bin"));
}

TEST_F(EngineTask, DestroyReturnsWhileTheRoutineIsBlockedInKind4) {
  EventRecorder::instance().reset(0, true);
  ScriptedServer server(patternBytes(kSize));
  Download download;
  ASSERT_TRUE(downloader::addTaskWith(download, param(), settings(server.transport())));
  ASSERT_TRUE(EventRecorder::instance().waitForEnd());
  EXPECT_TRUE(downloader::holdsTask(download));  // until kind 4 returns
  EXPECT_EQ(doneLength(download), kSize);
  destroyDownload(download);
  EXPECT_FALSE(downloader::holdsTask(download));
  EXPECT_FALSE(EventRecorder::instance().returnedFrom4());
  // A routine that never returns from kind 4 (the hand-over ends the program there) is not
  // waited for: the file is finished by then.
  EXPECT_TRUE(downloader::waitForDownloadThreads(std::chrono::minutes(1)));
  EXPECT_EQ(readFile("file.bin"), server.content);
  EventRecorder::instance().unblock();
  EXPECT_EQ(readFile("file.bin"), server.content);
}

TEST_F(EngineTask, AfterKind4TheHandleIsZeroAndTakesANewTask) {
  ScriptedServer server(patternBytes(kSize));
  server.script = [](auto&, int n) {
    return onFirst(n, 1, faultWith([](Fault& f) { f.stallBeforeHead = true; }));
  };
  Download download;
  ASSERT_TRUE(downloader::addTaskWith(download, param(), settings(server.transport())));
  ASSERT_TRUE(server.waitForStalls(1));
  EXPECT_FALSE(downloader::addTaskWith(download, param("other.bin"), settings(server.transport())));
  server.release();
  ASSERT_TRUE(EventRecorder::instance().waitForEnd());
  ASSERT_TRUE(waitUntil([&] { return !downloader::holdsTask(download); }));
  EXPECT_EQ(doneLength(download), 0);
  EventRecorder::instance().reset();
  ASSERT_TRUE(downloader::addTaskWith(download, param("other.bin"), settings(server.transport())));
  ASSERT_TRUE(EventRecorder::instance().waitForEnd());
  ASSERT_TRUE(waitUntil([&] { return !downloader::holdsTask(download); }));
  EXPECT_EQ(readFile("other.bin"), server.content);
}

TEST_F(EngineTask, BadRecordsAreRefusedWithoutEvents) {
  ScriptedServer server(patternBytes(kSize));
  std::vector<TaskParam> bad(6, param());
  bad[0].taskFlags = 1;  // an upload
  bad[1].remoteUrl = "file:///etc/passwd";
  bad[2].remoteUrl = "http:///nohost";
  bad[3].remoteUrl = Text();
  bad[4].localPath = Text(std::string_view(std::string(260, 'x')));
  bad[5].localPath = Text::emptyString();
  for (const TaskParam& p : bad) {
    Download download;
    EXPECT_FALSE(downloader::addTaskWith(download, p, settings(server.transport())));
    EXPECT_FALSE(downloader::holdsTask(download));
  }
  EXPECT_TRUE(EventRecorder::instance().events().empty());
  EXPECT_TRUE(server.log().empty());
}

TEST_F(EngineTask, FilesFrom2GiBUpGiveTheLargest32BitFigure) {
  constexpr std::int64_t total = std::int64_t{3} << 30;
  ScriptedServer server(patternBytes(kSize));
  server.script = [](auto&, int) {
    return faultWith([](Fault& f) {
      f.totalSize = total;
      f.stallAfter = 8192;
    });
  };
  TaskParam p = param();
  p.connectionCount = 1;
  downloader::DownloaderSettings s = settings(server.transport());
  s.preallocate = false;
  s.maxSize = -1;
  // The task asks for its whole size free before the first byte: the figure is given here,
  // so the test does not depend on 3 GiB being free on this machine's disk.
  s.freeSpace = [](const Text&) { return total + 1; };
  s.freeSpaceMargin = 0;
  Download download;
  ASSERT_TRUE(downloader::addTaskWith(download, p, s));
  ASSERT_TRUE(server.waitForStalls(1)) << outcome().message;
  EXPECT_EQ(downloader::totalLength64(download), total);
  EXPECT_EQ(downloader::doneLength64(download), 8192);
  EXPECT_EQ(doneLength(download), 8192);
  destroyDownload(download);
  ASSERT_TRUE(EventRecorder::instance().waitForEnd());
  EXPECT_EQ(EventRecorder::instance().events(),
            (std::vector<Event>{{EventKind::sizeKnown, INT32_MAX}, {EventKind::taskOver, 8192}}));
}

TEST_F(EngineTask, FtpTransferTypeReachesTheRequest) {
  ScriptedServer server(patternBytes(kSize));
  TaskParam p = param();
  p.remoteUrl = "ftp://files.test/pub/notes.txt";
  p.ftpTransferType = 3;
  p.imageExtensions = ".exe|.zip";
  runToEnd(p, settings(server.transport()));
  ASSERT_FALSE(server.log().empty());
  EXPECT_FALSE(server.log()[0].ftpBinary);
  EXPECT_EQ(readFile("file.bin"), server.content);
}

}  // namespace
}  // namespace zemvo::testing
