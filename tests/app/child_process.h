// Runs a test's child program beside the test program and reports how it ended.
// Linux: fork and exec, standard error to a file, DISPLAY removed when asked. Windows:
// CreateProcessW; a message box that the child shows is read and dismissed. A child that
// runs longer than the time limit is killed and reported as timed out.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zemvo::testing {

struct ChildOutcome {
  bool timedOut = false;
  long long exitCode = 0;   // as the system reports it (Windows: the DWORD)
  std::string errorOutput;  // Linux: what the child wrote to standard error
  std::string messageBox;   // Windows: the texts of a message box the child showed, UTF-8
};

struct ChildOptions {
  bool withoutDisplay = false;  // Linux: run the child without DISPLAY
  int timeLimitSeconds = 60;
  std::string workingDirectory;  // empty: the test's own
  // Not empty: the child is copied into this folder (made when missing) and run from there.
  std::filesystem::path programFolder;
};

// program is a file name in the test program's own folder.
ChildOutcome runChild(const std::string& program, const std::vector<std::string>& args,
                      const ChildOptions& options = {});

// The exit code -1 as the system reports it.
long long fatalExitCode();

// The lines of a text file; none when it does not exist.
std::vector<std::string> readLines(const std::string& path);

// The system's temporary folder.
std::string temporaryFolder();

// A fresh path for a file of this name in a folder of the program's own in the temporary
// folder; the folder and its files are removed when the program ends.
std::string freshTempPath(const std::string& name);

}  // namespace zemvo::testing
