// What the engine's task tests share: a folder of their own, an event routine that records
// the events (and can answer kind 18 or block in kind 4), and waits for a state.
//
// The event routine is a plain function, so the recorder is one per process; tests in a
// program run one after another.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "downloader/engine.h"
#include "tests/support/scratch_folder.h"

namespace zemvo::testing {

struct Event {
  EventKind kind;
  std::int32_t value;
  friend bool operator==(const Event&, const Event&) = default;
};

// Shown as the contract's numbers: {4, 1000}.
void PrintTo(EventKind kind, std::ostream* out);
void PrintTo(const Event& event, std::ostream* out);

class EventRecorder {
 public:
  static EventRecorder& instance();
  static int routine(std::int32_t kind, std::intptr_t subject, std::int32_t value,
                     std::int32_t extra, std::intptr_t task);

  void reset(int answer18 = 0, bool blockIn4 = false);
  std::vector<Event> events();
  // Waits until kind 4 was raised (and, when blockIn4, the routine is blocked in it).
  bool waitForEnd();
  // Lets a routine blocked in kind 4 return; waits until it has.
  void unblock();
  bool returnedFrom4();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
  int answer18_ = 0;
  bool blockIn4_ = false;
  bool returned4_ = false;
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A path in the test's folder, in the form the engine takes.
  Text path(const std::string& name) const;
  std::string readFile(const std::string& name) const;
  bool exists(const std::string& name) const;
  std::vector<std::string> folderNames() const;

  TaskParam param(const std::string& target = "file.bin") const;
  downloader::DownloaderSettings settings(downloader::FetchRange transport);
  // Waits for a state (true) or gives up after a minute (false).
  bool waitUntil(const std::function<bool()>& state);
  // Runs one task to its end and until its handle has let it go; the events it raised.
  std::vector<Event> runToEnd(const TaskParam& p, const downloader::DownloaderSettings& s);
  // How the last task ended, as its routine recorded it.
  downloader::TaskOutcome outcome();

  std::optional<ScratchFolder> scratch_;  // made by SetUp, removed by TearDown
  std::filesystem::path folder_;
  downloader::TaskOutcome outcome_;
  std::mutex outcomeMutex_;
};

// Bytes that differ at each position (so a part written at the wrong place shows).
std::string patternBytes(std::size_t size, unsigned seed = 1);

}  // namespace zemvo::testing
