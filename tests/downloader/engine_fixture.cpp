#include "tests/downloader/engine_fixture.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/wait.h"

namespace zemvo::testing {

void PrintTo(EventKind kind, std::ostream* out) { *out << static_cast<std::int32_t>(kind); }

void PrintTo(const Event& event, std::ostream* out) {
  *out << '{' << static_cast<std::int32_t>(event.kind) << ", " << event.value << '}';
}

EventRecorder& EventRecorder::instance() {
  static EventRecorder recorder;
  return recorder;
}

int EventRecorder::routine(std::int32_t kind, std::intptr_t, std::int32_t value, std::int32_t,
                           std::intptr_t) {
  EventRecorder& self = instance();
  std::unique_lock<std::mutex> lock(self.mutex_);
  const auto named = static_cast<EventKind>(kind);
  self.events_.push_back({named, value});
  self.changed_.notify_all();
  if (named == EventKind::targetExists) return self.answer18_;
  if (named == EventKind::taskOver) {
    self.changed_.wait(lock, [&] { return !self.blockIn4_; });
    self.returned4_ = true;
    self.changed_.notify_all();
  }
  return 0;
}

// Wakes nobody: a routine still blocked in kind 4 has to be let go with unblock() before this.
void EventRecorder::reset(int answer18, bool blockIn4) {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.clear();
  answer18_ = answer18;
  blockIn4_ = blockIn4;
  returned4_ = false;
}

std::vector<Event> EventRecorder::events() {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

bool EventRecorder::waitForEnd() {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::minutes(2), [&] {
    return !events_.empty() && events_.back().kind == EventKind::taskOver &&
           (blockIn4_ || returned4_);
  });
}

void EventRecorder::unblock() {
  std::unique_lock<std::mutex> lock(mutex_);
  blockIn4_ = false;
  changed_.notify_all();
  // Gives up after a minute without saying so; returnedFrom4() tells whether the routine got
  // through.
  changed_.wait_for(lock, std::chrono::minutes(1), [&] { return returned4_; });
}

bool EventRecorder::returnedFrom4() {
  std::lock_guard<std::mutex> lock(mutex_);
  return returned4_;
}

void EngineTest::SetUp() {
  // A parameterised case's name holds a '/', which must not make a folder inside another.
  std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  for (char& c : name) {
    if (c == '/') c = '-';
  }
  scratch_.emplace("zemvo-engine-" + name);
  folder_ = scratch_->path();
  EventRecorder::instance().reset();
}

void EngineTest::TearDown() { scratch_.reset(); }

Text EngineTest::path(const std::string& name) const {
  return Text(std::string_view((folder_ / name).string()));
}

std::string EngineTest::readFile(const std::string& name) const {
  std::ifstream in(folder_ / name, std::ios::binary);
  std::ostringstream bytes;
  // A missing file gives an empty string, the same as an empty file; exists() tells them apart.
  bytes << in.rdbuf();
  return bytes.str();
}

bool EngineTest::exists(const std::string& name) const {
  return std::filesystem::exists(folder_ / name);
}

std::vector<std::string> EngineTest::folderNames() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
    names.push_back(entry.path().filename().string());
  }
  // The directory's order is unspecified; sorting lets tests compare with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

TaskParam EngineTest::param(const std::string& target) const {
  TaskParam p;
  p.taskFlags = 0x1000;
  p.remoteUrl = "http://files.test/dir/file.bin";
  p.localPath = path(target);
  p.connectionCount = 4;
  p.connectTimeout = 5000;
  p.sendTimeout = 5000;
  p.receiveTimeout = 10000;
  p.stopWait = 1000;
  p.receiveBlockSize = 1024;
  p.eventRoutine = &EventRecorder::routine;
  p.ftpTransferType = 1;
  return p;
}

downloader::DownloaderSettings EngineTest::settings(downloader::FetchRange transport) {
  downloader::DownloaderSettings s;
  s.retryCount = 3;
  s.retryInterval = std::chrono::milliseconds(1);
  s.minimumSplit = 2048;
  // The tests of parts ask for the whole file first; those of a bounded first request set
  // firstRange themselves.
  s.firstRange = 0;
  s.transport = std::move(transport);
  s.onOutcome = [this](const downloader::TaskOutcome& outcome) {
    std::lock_guard<std::mutex> lock(outcomeMutex_);
    outcome_ = outcome;
  };
  return s;
}

// The qualified name reaches the shared helper; a bare waitUntil would be this method calling
// itself.
bool EngineTest::waitUntil(const std::function<bool()>& state) { return testing::waitUntil(state); }

std::vector<Event> EngineTest::runToEnd(const TaskParam& p,
                                        const downloader::DownloaderSettings& s) {
  Download download;
  EXPECT_TRUE(downloader::addTaskWith(download, p, s));
  EXPECT_TRUE(EventRecorder::instance().waitForEnd());
  // The end event is raised while the task still runs, so the handle can be held a little longer.
  EXPECT_TRUE(waitUntil([&] { return !downloader::holdsTask(download); }));
  return EventRecorder::instance().events();
}

downloader::TaskOutcome EngineTest::outcome() {
  std::lock_guard<std::mutex> lock(outcomeMutex_);
  return outcome_;
}

std::string patternBytes(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1664525u + 1013904223u;
    // Takes the top byte because the low bits of such a generator repeat quickly: the lowest one
    // just flips at each step. The same seed gives the same bytes, and a shorter result is the
    // start of a longer one.
    bytes[i] = static_cast<char>(x >> 24);
  }
  return bytes;
}

}  // namespace zemvo::testing
