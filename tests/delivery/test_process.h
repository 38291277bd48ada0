// Processes that a hand-over test starts and watches: the stand-in players. A TestProcess
// owns its process: one that still runs when the object goes is ended and reaped. Linux:
// fork and exec; Windows: CreateProcessA. Used by the test's own thread.
#pragma once

#include <string>
#include <vector>

namespace zemvo::testing {

class TestProcess {
 public:
  TestProcess() = default;
  // Starts file with args; asUser: Linux, the user id the process runs as (-1: ours).
  TestProcess(const std::string& file, const std::vector<std::string>& args, int asUser = -1);
  TestProcess(const TestProcess&) = delete;
  TestProcess& operator=(const TestProcess&) = delete;
  ~TestProcess();

  bool started() const;
  long long id() const { return id_; }
  // Whether it has ended by now.
  bool ended();
  // Waits until it has ended, at most seconds; whether it has.
  bool waitEnded(int seconds);

 private:
  long long id_ = 0;
  void* handle_ = nullptr;  // Windows: the process handle
  bool ended_ = false;
};

// Waits until file exists and is not empty, at most seconds.
bool waitForFile(const std::string& file, int seconds);

// The process's own id.
long long ownProcessId();

}  // namespace zemvo::testing
