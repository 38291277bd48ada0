// Child processes for the shell's tests.
#include "tests/app/child_process.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "tests/support/scratch_folder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace zemvo::testing {
namespace {

// Children are looked up beside the test binary, so the result does not depend on the directory
// the tests are started from.
std::filesystem::path ownFolder() {
#ifdef _WIN32
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::filesystem::path(path).parent_path();
#else
  return std::filesystem::read_symlink("/proc/self/exe").parent_path();
#endif
}

// Binary mode keeps each byte, so carriage returns reach readLines. A file that cannot be opened
// gives an empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

#ifdef _WIN32
// Travels through the LPARAM of EnumWindows: processId goes in, and box stays null unless findBox
// finds a match.
struct BoxSearch {
  DWORD processId;
  HWND box;
};

// "#32770" is the system's dialog class, which message boxes use. Returning FALSE stops the
// enumeration at the first visible match.
BOOL CALLBACK findBox(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<BoxSearch*>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  char className[64] = {};
  GetClassNameA(window, className, sizeof(className));
  if (owner == search->processId && std::string(className) == "#32770" && IsWindowVisible(window)) {
    search->box = window;
    return FALSE;
  }
  return TRUE;
}

// Runs once per control of the box, so button captions are collected too. At most 1023 UTF-16
// units are read, and at 3 bytes each they need 3069 bytes plus the terminator, which fits in
// utf8.
BOOL CALLBACK collectText(HWND window, LPARAM param) {
  wchar_t text[1024] = {};
  GetWindowTextW(window, text, 1024);
  char utf8[4096] = {};
  WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof(utf8), nullptr, nullptr);
  *reinterpret_cast<std::string*>(param) += utf8;
  *reinterpret_cast<std::string*>(param) += "\n";
  return TRUE;
}
#endif

}  // namespace

// Windows keeps all 32 bits of -1, here widened without a sign to 4294967295. Linux keeps only the
// low 8 bits, which gives 255.
long long fatalExitCode() {
#ifdef _WIN32
  return 0xFFFFFFFFLL;
#else
  return 255;
#endif
}

std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(readFile(path));
  for (std::string line; std::getline(in, line);) {
    // Lets one expected list serve both systems: "a\r\nb\r\n" and "a\nb\n" both give "a" and "b".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::string temporaryFolder() { return std::filesystem::temp_directory_path().string(); }

// The same name gives the same path on each call, and any earlier file there is deleted first, so
// a test does not read an older run's output.
std::string freshTempPath(const std::string& name) {
  // The program's files go in one folder of its own, removed when the program ends.
  static const ScratchFolder folder("zemvo-shell");
  const std::filesystem::path path = folder / name;
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  return path.string();
}

ChildOutcome runChild(const std::string& program, const std::vector<std::string>& args,
                      const ChildOptions& options) {
  ChildOutcome outcome;
  std::filesystem::path path = ownFolder() / program;
  if (!options.programFolder.empty()) {
    std::filesystem::create_directories(options.programFolder);
    const std::filesystem::path copy = options.programFolder / program;
    // Overwriting lets a folder be used again and still run the current build.
    std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
    path = copy;
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(options.timeLimitSeconds);
#ifdef _WIN32
  // The wide call: the child's folder may hold what the ANSI code page cannot.
  std::wstring commandLine = L"\"" + path.wstring() + L"\"";
  for (const auto& a : args) commandLine += L" \"" + std::filesystem::path(a).wstring() + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  // CreateProcessW may write into the command line, so it gets the string's own mutable buffer.
  // The -1000 below cannot be a real exit code, because a DWORD widened to long long is not
  // negative.
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    outcome.exitCode = -1000;
    return outcome;
  }
  // The 50 ms wait is also the interval at which a message box is looked for; a blocking wait
  // would hang on a child that waits for its box to be dismissed.
  while (WaitForSingleObject(process.hProcess, 50) == WAIT_TIMEOUT) {
    BoxSearch search{process.dwProcessId, nullptr};
    EnumWindows(findBox, reinterpret_cast<LPARAM>(&search));
    if (search.box != nullptr) {
      // Gives the box time to finish building its controls before their texts are read.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EnumChildWindows(search.box, collectText, reinterpret_cast<LPARAM>(&outcome.messageBox));
      // Posted, not sent, so this loop does not depend on the child answering. A box still open on
      // the next pass has its texts appended again.
      PostMessageA(search.box, WM_COMMAND, IDOK, 0);
    }
    if (std::chrono::steady_clock::now() > deadline) {
      TerminateProcess(process.hProcess, 1);
      outcome.timedOut = true;
      // Termination is asynchronous; without this wait the exit code could still read as
      // STILL_ACTIVE.
      WaitForSingleObject(process.hProcess, INFINITE);
      break;
    }
  }
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  outcome.exitCode = code;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
#else
  // A file, unlike a pipe, cannot fill up and block the child while the parent only polls.
  const std::string errorFile = freshTempPath(program + ".stderr");
  const std::string file = path.string();
  std::vector<std::string> argvStrings{file};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argvPointers;
  // The pointers refer into argvStrings, which must not change before execv. The null added below
  // ends the list, as execv requires.
  for (auto& a : argvStrings) argvPointers.push_back(a.data());
  argvPointers.push_back(nullptr);
  const pid_t pid = fork();
  // The child leaves by _exit on failure, so the test program's exit handlers and buffered output
  // are not run a second time. 126 means the working directory could not be entered, 127 that the
  // program could not be started.
  if (pid == 0) {
    const int fd = open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) dup2(fd, 2);
    if (options.withoutDisplay) unsetenv("DISPLAY");
    if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) {
      _exit(126);
    }
    execv(file.c_str(), argvPointers.data());
    _exit(127);
  }
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // SIGKILL cannot be caught, so this blocking wait ends, and it also reaps the child.
      waitpid(pid, &status, 0);
      outcome.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A death by signal is reported as a negative number, -9 after the SIGKILL above, so it cannot
  // be confused with an exit code of 0 to 255.
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  outcome.errorOutput = readFile(errorFile);
  std::filesystem::remove(errorFile);
#endif
  return outcome;
}

}  // namespace zemvo::testing
