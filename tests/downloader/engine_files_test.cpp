// The download's files as the disk sees them: the order in which bytes, names and control
// files reach it (recorded through the file layer's step hook), a kill at each moment where
// the control file is replaced or kept (the folder copied at that step is what a kill leaves
// behind), one owner per target, and files that are not this user's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

#include "downloader/control_file.h"
#include "downloader/engine.h"
#include "platform/file_writer.h"
#include "tests/downloader/engine_fixture.h"
#include "tests/downloader/scripted_transport.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#endif

namespace zemvo::testing {
namespace {

namespace fs = std::filesystem;
using downloader::TaskCause;
using platform::FileStep;

constexpr std::int32_t kSize = 400000;

std::string lastName(const Text& path) {
  const std::string whole(path.view());
  const std::size_t separator = whole.find_last_of("/\\");
  return separator == std::string::npos ? whole : whole.substr(separator + 1);
}

// The file layer's steps, "<step> <last name>", and at most one copy of the folder taken at
// a chosen step.
struct StepLog {
  std::mutex mutex;
  std::vector<std::string> steps;
  fs::path folder;
  // The copy: at the nth report of this step for this name, into copyTo.
  FileStep copyAt = FileStep::removed;
  std::string copyName;
  int copyNth = 0;
  int seen = 0;
  fs::path copyTo;
  bool copied = false;
  // The mode and owner of the temporary file at its first sync.
  unsigned firstMode = 0;
  long firstOwner = -1;
};

StepLog& stepLog() {
  static StepLog log;
  return log;
}

void copyFolder(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  for (const auto& entry : fs::directory_iterator(from)) {
    if (entry.is_regular_file()) {
      fs::copy_file(entry.path(), to / entry.path().filename(),
                    fs::copy_options::overwrite_existing);
    }
  }
}

void recordStep(FileStep step, const Text& path) {
  StepLog& log = stepLog();
  std::lock_guard<std::mutex> lock(log.mutex);
  const std::string name = lastName(path);
  log.steps.push_back(std::string(platform::fileStepName(step)) + " " + name);
#ifndef _WIN32
  if (step == FileStep::dataSynced && name == "file.bin.part" && log.firstOwner < 0) {
    struct stat info {};
    if (::stat((log.folder / name).c_str(), &info) == 0) {
      log.firstMode = info.st_mode & 07777;
      log.firstOwner = static_cast<long>(info.st_uid);
    }
  }
#endif
  if (!log.copied && step == log.copyAt && name == log.copyName && ++log.seen == log.copyNth) {
    copyFolder(log.folder, log.copyTo);
    log.copied = true;
  }
}

class EngineFiles : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    StepLog& log = stepLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    log.steps.clear();
    log.folder = folder_;
    log.copyNth = 0;
    log.seen = 0;
    log.copied = false;
    log.firstMode = 0;
    log.firstOwner = -1;
    platform::setFileStepHook(recordStep);
  }
  void TearDown() override {
    platform::setFileStepHook(nullptr);
    EngineTest::TearDown();
  }

  std::vector<std::string> steps() {
    std::lock_guard<std::mutex> lock(stepLog().mutex);
    return stepLog().steps;
  }

  downloader::DownloaderSettings fileSettings(ScriptedServer& server, bool placeTarget) {
    downloader::DownloaderSettings s = settings(server.transport());
    s.placeTarget = placeTarget;
    s.controlSaveInterval = std::chrono::milliseconds(0);  // a save after every write
    return s;
  }

  // The control file in the folder, decoded.
  std::optional<downloader::ControlRecord> control(const fs::path& folder) {
    std::ifstream in(folder / "file.bin.part.ctl", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return downloader::decodeControl(bytes);
  }
};

std::int64_t doneBytes(const downloader::ControlRecord& record) {
  return std::accumulate(record.done.begin(), record.done.end(), std::int64_t{0},
                         [](std::int64_t sum, const downloader::ByteRange& range) {
                           return sum + range.end - range.first;
                         });
}

// Data synced, then the control file that claims it saved (beside itself, then renamed over
// the old one, then its folder synced); at the end the file synced before it takes its name,
// the name synced, the control file removed last. The update's own task keeps the control
// file, every byte done, for the hand-over.
TEST_F(EngineFiles, TheDiskSeesBytesBeforeTheRecordsAndNamesThatClaimThem) {
  for (const bool placed : {true, false}) {
    SCOPED_TRACE(placed ? "placed by the task" : "left for the hand-over");
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    stepLog().steps.clear();
    EventRecorder::instance().reset();
    ScriptedServer server(patternBytes(kSize, 3));
    // One connection, whose runs of writes come one after another, each with its save: the
    // saves of several connections that end their runs at once are let go but for one.
    TaskParam one = param();
    one.connectionCount = 1;
    EXPECT_EQ(runToEnd(one, fileSettings(server, placed)).back(),
              (Event{EventKind::taskOver, kSize}));
    const std::vector<std::string> log = steps();

    int saves = 0;
    bool dataSynced = false;  // since the last save
    for (std::size_t i = 0; i < log.size(); ++i) {
      if (log[i] == "synced file.bin.part") dataSynced = true;
      if (log[i] == "renamed file.bin.part.ctl") {
        ++saves;
        EXPECT_TRUE(dataSynced) << "a control file saved without the data synced, step " << i;
        ASSERT_GE(i, 1u);
        EXPECT_EQ(log[i - 1], "synced file.bin.part.ctl~");
        ASSERT_LT(i + 1, log.size());
        EXPECT_EQ(log[i + 1], "folder synced file.bin.part.ctl");
        dataSynced = false;
      }
    }
    EXPECT_GE(saves, 2);
    if (placed) {
      ASSERT_GE(log.size(), 4u);
      EXPECT_EQ(std::vector<std::string>(log.end() - 4, log.end()),
                (std::vector<std::string>{"synced file.bin.part", "renamed file.bin",
                                          "folder synced file.bin", "removed file.bin.part.ctl"}));
      EXPECT_EQ(readFile("file.bin"), server.content);
      EXPECT_EQ(folderNames(), std::vector<std::string>{"file.bin"});
    } else {
      EXPECT_EQ(std::count(log.begin(), log.end(), "removed file.bin.part.ctl"), 0);
      ASSERT_GE(log.size(), 4u);
      EXPECT_EQ(log[log.size() - 4], "synced file.bin.part");
      EXPECT_EQ(log.back(), "folder synced file.bin.part.ctl");
      EXPECT_EQ(readFile("file.bin.part"), server.content);
      const std::optional<downloader::ControlRecord> record = control(folder_);
      ASSERT_TRUE(record.has_value());
      EXPECT_EQ(record->done, (std::vector<downloader::ByteRange>{{0, kSize}}));
    }
  }
}

// A kill at each moment of the control file's life leaves a record that the next task
// trusts: it fetches only what the record lacks, never the whole file again.
TEST_F(EngineFiles, AKillAtEachStepOfTheControlFileCostsOnlyTheGaps) {
  const struct {
    const char* label;
    FileStep step;
    const char* name;
    bool emptyBeside;  // the new record made beside the old one, not yet written
  } cases[] = {
      {"the new record written beside the old one", FileStep::dataSynced, "file.bin.part.ctl~",
       false},
      {"the new record made beside the old one, still empty", FileStep::dataSynced,
       "file.bin.part.ctl~", true},
      {"the record just replaced", FileStep::renamed, "file.bin.part.ctl", false},
      {"the whole download awaiting its check", FileStep::removed, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path copy = folder_.parent_path() / (folder_.filename().string() + "-killed");
    fs::remove_all(copy);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    {
      std::lock_guard<std::mutex> lock(stepLog().mutex);
      stepLog().copyAt = c.step;
      stepLog().copyName = c.name;
      stepLog().copyNth = 2;
      stepLog().seen = 0;
      stepLog().copied = false;
      stepLog().copyTo = copy;
    }
    EventRecorder::instance().reset();
    ScriptedServer first(patternBytes(kSize, 9));
    // Slow enough that the records are saved while parts are still under way.
    first.script = [](auto&, int) {
      Fault fault;
      fault.delayPerBlockMs = 2;
      return fault;
    };
    // One connection, whose runs are saved one after another: the second save is then never
    // the last (several connections ending their runs at once may leave only one save and
    // the final one).
    TaskParam one = param();
    one.connectionCount = 1;
    EXPECT_EQ(runToEnd(one, fileSettings(first, false)).back(),
              (Event{EventKind::taskOver, kSize}));
    const bool finished = std::string(c.name).empty();
    if (finished) copyFolder(folder_, copy);
    ASSERT_TRUE(stepLog().copied || finished);

    // The rerun finds what the kill left.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    copyFolder(copy, folder_);
    fs::remove_all(copy);
    if (c.emptyBeside) std::ofstream(folder_ / "file.bin.part.ctl~", std::ios::trunc);
    const std::optional<downloader::ControlRecord> record = control(folder_);
    ASSERT_TRUE(record.has_value());
    const std::int64_t missing = kSize - doneBytes(*record);
    if (finished) {
      EXPECT_EQ(missing, 0);
    } else {
      EXPECT_GT(missing, 0);
      EXPECT_LT(missing, kSize);
    }

    EventRecorder::instance().reset();
    ScriptedServer rerun(patternBytes(kSize, 9));
    EXPECT_EQ(runToEnd(param(), fileSettings(rerun, false)).back(),
              (Event{EventKind::taskOver, kSize}));
    EXPECT_EQ(readFile("file.bin.part"), rerun.content);
    EXPECT_GE(rerun.bytesSent(), missing);
    EXPECT_LE(rerun.bytesSent(), missing + static_cast<std::int64_t>(rerun.log().size()) * 1024);
  }
  std::lock_guard<std::mutex> lock(stepLog().mutex);
  stepLog().copyNth = 0;
}

// A second task (another updater, another fetch) for a target whose temporary file a
// running task holds fails with that reason and leaves the other's files alone, whether its
// record would have it resume or start afresh; the first task then completes.
TEST_F(EngineFiles, ASecondTaskOnAHeldTargetSaysSoAndTouchesNothing) {
  const struct {
    const char* label;
    bool placed;
    const char* secondUrl;
  } cases[] = {
      {"two updaters, the same address", false, "http://files.test/dir/file.bin"},
      {"two updaters, another address", false, "http://files.test/other/file.bin"},
      {"two fetches, the same address", true, "http://files.test/dir/file.bin"},
      {"two fetches, another address", true, "http://files.test/other/file.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    EventRecorder::instance().reset();
    ScriptedServer held(patternBytes(kSize, 4));
    held.script = [](auto&, int) {
      Fault fault;
      fault.stallAfter = 16 * 1024;
      return fault;
    };
    Download first;
    ASSERT_TRUE(downloader::addTaskWith(first, param(), fileSettings(held, c.placed)));
    ASSERT_TRUE(held.waitForStalls(4));
    const std::string partBefore = readFile("file.bin.part");
    const std::string controlBefore = readFile("file.bin.part.ctl");

    ScriptedServer other(patternBytes(kSize, 5));
    downloader::DownloaderSettings s = fileSettings(other, c.placed);
    std::mutex mutex;
    std::optional<downloader::TaskOutcome> second;
    s.onOutcome = [&](const downloader::TaskOutcome& outcome) {
      std::lock_guard<std::mutex> lock(mutex);
      second = outcome;
    };
    TaskParam p = param();
    p.remoteUrl = Text(c.secondUrl);
    p.eventRoutine = nullptr;
    Download download;
    ASSERT_TRUE(downloader::addTaskWith(download, p, s));
    EXPECT_TRUE(waitUntil([&] {
      std::lock_guard<std::mutex> lock(mutex);
      return second.has_value();
    }));
    EXPECT_TRUE(waitUntil([&] { return !downloader::holdsTask(download); }));
    {
      std::lock_guard<std::mutex> lock(mutex);
      ASSERT_TRUE(second.has_value());
      EXPECT_EQ(second->cause, TaskCause::inUse);
      EXPECT_EQ(second->message, "the download is in use by another updater");
    }
    EXPECT_EQ(readFile("file.bin.part"), partBefore);
    EXPECT_EQ(readFile("file.bin.part.ctl"), controlBefore);

    held.release();
    EXPECT_TRUE(EventRecorder::instance().waitForEnd());
    EXPECT_EQ(EventRecorder::instance().events().back(), (Event{EventKind::taskOver, kSize}));
    EXPECT_TRUE(waitUntil([&] { return !downloader::holdsTask(first); }));
    EXPECT_EQ(readFile(c.placed ? "file.bin" : "file.bin.part"), held.content);
  }
}

// A temporary or control file that is not this user's own, or that others may write, is
// never resumed: the task starts afresh under a file of its own, mode 0600 while it
// downloads. The planted files claim wrong bytes as done, which a resume would keep.
TEST_F(EngineFiles, FilesOthersCouldHaveWrittenAreNeverResumed) {
#ifdef _WIN32
  GTEST_SKIP() << "owners and modes are the Linux side's (Windows: the sharing mode alone)";
#else
  if (geteuid() != 0) GTEST_SKIP() << "planting files as another user needs root (setpriv)";
  const struct {
    const char* label;
    bool otherUser;
    unsigned partMode;
    unsigned controlMode;
  } cases[] = {
      {"another user's files, open to everyone", true, 0666, 0666},
      {"another user's files, open to their owner alone", true, 0600, 0644},
      {"this user's temporary file that others may write", false, 0666, 0600},
      {"this user's control file that others may write", false, 0600, 0662},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    fs::permissions(folder_, fs::perms::all);
    stepLog().firstOwner = -1;
    ScriptedServer server(patternBytes(kSize, 6));
    const fs::path source = folder_.parent_path() / (folder_.filename().string() + "-planted");
    fs::create_directories(source);
    fs::permissions(source, fs::perms::all);
    std::string wrong = server.content;
    std::fill(wrong.begin(), wrong.begin() + kSize / 2, 'x');
    std::ofstream(source / "file.bin.part", std::ios::binary) << wrong;
    downloader::ControlRecord record{
        "http://files.test/dir/file.bin", kSize, "E\"v1\"", {{0, kSize / 2}}};
    std::ofstream(source / "file.bin.part.ctl", std::ios::binary)
        << downloader::encodeControl(record);
    for (const auto& [name, mode] : {std::pair<std::string, unsigned>{"file.bin.part", c.partMode},
                                     {"file.bin.part.ctl", c.controlMode}}) {
      const fs::path to = folder_ / name;
      if (c.otherUser) {
        fs::permissions(source / name, fs::perms::all);
        const std::string command = "setpriv --reuid=65534 --regid=65534 --clear-groups -- cp '" +
                                    (source / name).string() + "' '" + to.string() + "'";
        if (std::system(command.c_str()) != 0) {
          fs::remove_all(source);
          GTEST_SKIP() << "user 65534 cannot reach the test's folder (" << folder_ << ")";
        }
      } else {
        fs::copy_file(source / name, to);
      }
      ASSERT_EQ(::chmod(to.c_str(), mode), 0);
    }
    fs::remove_all(source);

    EventRecorder::instance().reset();
    EXPECT_EQ(runToEnd(param(), fileSettings(server, false)).back(),
              (Event{EventKind::taskOver, kSize}));
    EXPECT_EQ(readFile("file.bin.part"), server.content);
    EXPECT_GE(server.bytesSent(), kSize);
    std::lock_guard<std::mutex> lock(stepLog().mutex);
    EXPECT_EQ(stepLog().firstOwner, static_cast<long>(geteuid()));
    EXPECT_EQ(stepLog().firstMode, 0600u);
  }
#endif
}

}  // namespace
}  // namespace zemvo::testing
