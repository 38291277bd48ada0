// Child programs of the tests: started beside the test program and watched, or run to their
// end. One way of starting a process for every test: Linux fork and exec, Windows
// CreateProcessW. A TestProcess owns its process: one that still runs when the object goes
// is ended and reaped. runChild runs a child to its end or its time limit (then kills it)
// and reports how it ended; on Windows a message box that the child shows is read and
// dismissed. Used by the test's own thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zemvo::testing {

// How a process starts; Linux only (Windows starts every process as the test's own).
struct StartOptions {
  int asUser = -1;               // the user id the process runs as (-1: ours)
  bool withoutDisplay = false;   // DISPLAY removed from its environment
  std::string errorFile;         // not empty: its standard error goes to this file
  std::string workingDirectory;  // empty: the test's own
};

class TestProcess {
 public:
  TestProcess() = default;
  // Starts file with args.
  TestProcess(const std::filesystem::path& file, const std::vector<std::string>& args,
              const StartOptions& options = {});
  TestProcess(const TestProcess&) = delete;
  TestProcess& operator=(const TestProcess&) = delete;
  ~TestProcess();

  bool started() const;
  long long id() const { return id_; }
  // Whether it has ended by now.
  bool ended();
  // Waits until it has ended, at most seconds; whether it has.
  bool waitEnded(int seconds);
  // Ends it now, if it still runs, and waits until it has.
  void kill();
  // As the system reports it once ended (Windows: the DWORD; Linux: the exit status, or
  // minus the signal that ended it).
  long long exitCode() const { return exitCode_; }

 private:
  // Whether it has ended, waiting for it when wait; takes its exit code.
  bool reap(bool wait);

  long long id_ = 0;
  void* handle_ = nullptr;  // Windows: the process handle
  bool ended_ = false;
  long long exitCode_ = 0;
};

struct ChildOutcome {
  bool timedOut = false;
  long long exitCode = 0;   // as the system reports it (Windows: the DWORD)
  std::string errorOutput;  // Linux: what the child wrote to standard error
  std::string messageBox;   // Windows: the texts of a message box the child showed, UTF-8
};

struct ChildOptions {
  bool withoutDisplay = false;  // Linux: run the child without DISPLAY
  int timeLimitSeconds = 60;
  std::string workingDirectory;  // Linux: empty, the test's own
  // Not empty: the child is copied into this folder (made when missing) and run from there.
  std::filesystem::path programFolder;
};

// program is a file name in the test program's own folder. Exit code -1000: it did not start.
ChildOutcome runChild(const std::string& program, const std::vector<std::string>& args,
                      const ChildOptions& options = {});

// The exit code -1 as the system reports it.
long long fatalExitCode();

// The folder of the test program itself.
std::filesystem::path ownFolder();

// The lines of a text file; none when it does not exist.
std::vector<std::string> readLines(const std::string& path);

// The system's temporary folder.
std::string temporaryFolder();

// A fresh path for a file of this name in a folder of the program's own in the temporary
// folder; the folder and its files are removed when the program ends.
std::string freshTempPath(const std::string& name);

// Waits until file exists and is not empty, at most seconds.
bool waitForFile(const std::string& file, int seconds);

// The process's own id.
long long ownProcessId();

}  // namespace zemvo::testing
