/*
 * Starts child processes for tests and watches them by polling. A non-zero id_ marks a process
 * that was started; when the start fails it stays 0, and then ended() and waitEnded() answer true
 * at once and the destructor does nothing. ended() never blocks and keeps a yes in ended_, because
 * on Linux the successful check also reaps the child and a second waitpid could not find it again.
 * The two waits look every 20 ms against the steady clock, so a change of the system time does not
 * move their deadline.
 */
#include "tests/delivery/test_process.h"

#include <chrono>
#include <filesystem>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace zemvo::testing {

TestProcess::TestProcess(const std::string& file, const std::vector<std::string>& args,
                         [[maybe_unused]] int asUser) {
#ifdef _WIN32
  std::string commandLine = "\"" + file + "\"";
  for (const auto& a : args) commandLine += " \"" + a + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return;
  }
  CloseHandle(process.hThread);
  handle_ = process.hProcess;
  id_ = process.dwProcessId;
#else
  std::vector<std::string> strings{file};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv holds bare pointers into strings, so strings must be complete before this loop and stay
  // unchanged until execv.
  for (auto& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // The group goes first: once setuid has given up root, setgid would be refused.
    if (asUser >= 0 &&
        (setgid(static_cast<gid_t>(asUser)) != 0 || setuid(static_cast<uid_t>(asUser)) != 0)) {
      _exit(126);
    }
    execv(file.c_str(), argv.data());
    // Reached only when execv failed. The parent still sees a started process, which then ends
    // with 127; _exit skips the exit handlers and stream buffers copied from the parent.
    _exit(127);
  }
  if (pid > 0) id_ = pid;
#endif
}

TestProcess::~TestProcess() {
  if (!started()) return;
#ifdef _WIN32
  if (!ended()) {
    TerminateProcess(handle_, 1);
    WaitForSingleObject(handle_, INFINITE);
  }
  CloseHandle(handle_);
#else
  if (!ended()) {
    kill(static_cast<pid_t>(id_), SIGKILL);
    waitpid(static_cast<pid_t>(id_), nullptr, 0);
  }
#endif
}

bool TestProcess::started() const { return id_ != 0; }

bool TestProcess::ended() {
  if (ended_ || !started()) return true;
#ifdef _WIN32
  ended_ = WaitForSingleObject(handle_, 0) == WAIT_OBJECT_0;
#else
  int status = 0;
  ended_ = waitpid(static_cast<pid_t>(id_), &status, WNOHANG) == id_;
#endif
  return ended_;
}

bool TestProcess::waitEnded(int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!ended()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool waitForFile(const std::string& file, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::error_code error;
  while (!std::filesystem::exists(file, error) || std::filesystem::file_size(file, error) == 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

long long ownProcessId() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return getpid();
#endif
}

}  // namespace zemvo::testing
