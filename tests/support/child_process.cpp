// Child processes of the tests.
#include "tests/support/child_process.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "tests/support/scratch_folder.h"
#include "tests/support/wait.h"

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

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A child's state is looked at every 20 ms: each look is a system call (under Wine, a walk
// of the desktop's windows).
constexpr std::chrono::milliseconds kLookEvery{20};

#ifdef _WIN32
struct BoxSearch {
  DWORD processId;
  HWND box;
};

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

BOOL CALLBACK collectText(HWND window, LPARAM param) {
  wchar_t text[1024] = {};
  GetWindowTextW(window, text, 1024);
  char utf8[4096] = {};
  WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof(utf8), nullptr, nullptr);
  *reinterpret_cast<std::string*>(param) += utf8;
  *reinterpret_cast<std::string*>(param) += "\n";
  return TRUE;
}

// Whether a child of the box is its message (a static control with text).
BOOL CALLBACK findMessage(HWND window, LPARAM param) {
  char className[64] = {};
  GetClassNameA(window, className, sizeof(className));
  if (_stricmp(className, "Static") == 0 && GetWindowTextLengthW(window) > 0) {
    *reinterpret_cast<bool*>(param) = true;
    return FALSE;
  }
  return TRUE;
}

// Reads and dismisses a message box that the process shows; whether there was one. Its text
// is read once the box holds its message.
bool dismissMessageBox(long long processId, std::string* texts) {
  BoxSearch search{static_cast<DWORD>(processId), nullptr};
  EnumWindows(findBox, reinterpret_cast<LPARAM>(&search));
  if (search.box == nullptr) return false;
  waitUntil(
      [&] {
        bool found = false;
        EnumChildWindows(search.box, findMessage, reinterpret_cast<LPARAM>(&found));
        return found;
      },
      std::chrono::seconds(5), kLookEvery);
  EnumChildWindows(search.box, collectText, reinterpret_cast<LPARAM>(texts));
  PostMessageA(search.box, WM_COMMAND, IDOK, 0);
  return true;
}
#endif

}  // namespace

TestProcess::TestProcess(const std::filesystem::path& file, const std::vector<std::string>& args,
                         [[maybe_unused]] const StartOptions& options) {
#ifdef _WIN32
  // The wide call: the child's folder may hold what the ANSI code page cannot.
  std::wstring commandLine = L"\"" + file.wstring() + L"\"";
  for (const auto& a : args) commandLine += L" \"" + std::filesystem::path(a).wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return;
  }
  CloseHandle(process.hThread);
  handle_ = process.hProcess;
  id_ = process.dwProcessId;
#else
  const std::string path = file.string();
  std::vector<std::string> strings{path};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (!options.errorFile.empty()) {
      const int fd = open(options.errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) dup2(fd, 2);
    }
    if (options.withoutDisplay) unsetenv("DISPLAY");
    if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) {
      _exit(126);
    }
    if (options.asUser >= 0 && (setgid(static_cast<gid_t>(options.asUser)) != 0 ||
                                setuid(static_cast<uid_t>(options.asUser)) != 0)) {
      _exit(126);
    }
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  if (pid > 0) id_ = pid;
#endif
}

TestProcess::~TestProcess() {
  kill();
#ifdef _WIN32
  if (handle_ != nullptr) CloseHandle(handle_);
#endif
}

bool TestProcess::started() const { return id_ != 0; }

bool TestProcess::ended() { return reap(false); }

bool TestProcess::reap(bool wait) {
  if (ended_ || !started()) return true;
#ifdef _WIN32
  ended_ = WaitForSingleObject(handle_, wait ? INFINITE : 0) == WAIT_OBJECT_0;
  DWORD code = 0;
  if (ended_ && GetExitCodeProcess(handle_, &code)) exitCode_ = code;
#else
  int status = 0;
  ended_ = waitpid(static_cast<pid_t>(id_), &status, wait ? 0 : WNOHANG) == id_;
  if (ended_) exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
#endif
  return ended_;
}

bool TestProcess::waitEnded(int seconds) {
  return waitUntil([this] { return ended(); }, std::chrono::seconds(seconds), kLookEvery);
}

void TestProcess::kill() {
  if (ended()) return;
#ifdef _WIN32
  TerminateProcess(handle_, 1);
#else
  ::kill(static_cast<pid_t>(id_), SIGKILL);
#endif
  reap(true);
}

long long fatalExitCode() {
#ifdef _WIN32
  return 0xFFFFFFFFLL;
#else
  return 255;
#endif
}

std::filesystem::path ownFolder() {
#ifdef _WIN32
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::filesystem::path(path).parent_path();
#else
  return std::filesystem::read_symlink("/proc/self/exe").parent_path();
#endif
}

std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(readFile(path));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::string temporaryFolder() { return std::filesystem::temp_directory_path().string(); }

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
    std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
    path = copy;
  }
  StartOptions start;
  start.withoutDisplay = options.withoutDisplay;
  start.workingDirectory = options.workingDirectory;
#ifndef _WIN32
  start.errorFile = freshTempPath(program + ".stderr");
#endif
  TestProcess child(path, args, start);
  if (!child.started()) {
    outcome.exitCode = -1000;
    return outcome;
  }
  outcome.timedOut = !waitUntil(
      [&] {
#ifdef _WIN32
        dismissMessageBox(child.id(), &outcome.messageBox);
#endif
        return child.ended();
      },
      std::chrono::seconds(options.timeLimitSeconds), kLookEvery);
  child.kill();
  outcome.exitCode = child.exitCode();
#ifndef _WIN32
  outcome.errorOutput = readFile(start.errorFile);
  std::filesystem::remove(start.errorFile);
#endif
  return outcome;
}

bool waitForFile(const std::string& file, int seconds) {
  return waitUntil(
      [&] {
        std::error_code error;
        return std::filesystem::exists(file, error) && std::filesystem::file_size(file, error) != 0;
      },
      std::chrono::seconds(seconds), kLookEvery);
}

long long ownProcessId() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return getpid();
#endif
}

}  // namespace zemvo::testing
