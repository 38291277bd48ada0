// Ending the player on Windows: the owner of a top-level window titled with the name
// (FindWindowA, GetWindowThreadProcessId), else the first entry of a process snapshot whose
// executable file name matches (CreateToolhelp32Snapshot, Process32First, Process32Next);
// OpenProcess for PROCESS_TERMINATE only and TerminateProcess with exit code 0. Every
// function is bound by name from the system folder. The updater never ends itself.
#include <windows.h>
// After windows.h.
#include <tlhelp32.h>

#include <utility>

#include "platform/process.h"
#include "platform/windows/bound_function.h"

namespace zemvo::platform {
namespace {

BoundFunction<decltype(&::FindWindowA)> findWindowA{"user32.dll", "FindWindowA"};
BoundFunction<decltype(&::GetWindowThreadProcessId)> getWindowThreadProcessId{
    "user32.dll", "GetWindowThreadProcessId"};
BoundFunction<decltype(&::CreateToolhelp32Snapshot)> createToolhelp32Snapshot{
    "kernel32.dll", "CreateToolhelp32Snapshot"};
BoundFunction<decltype(&::Process32First)> process32First{"kernel32.dll", "Process32First"};
BoundFunction<decltype(&::Process32Next)> process32Next{"kernel32.dll", "Process32Next"};
BoundFunction<decltype(&::OpenProcess)> openProcess{"kernel32.dll", "OpenProcess"};
BoundFunction<decltype(&::TerminateProcess)> terminateProcess{"kernel32.dll", "TerminateProcess"};
BoundFunction<decltype(&::CloseHandle)> closeHandle{"kernel32.dll", "CloseHandle"};
BoundFunction<decltype(&::Sleep)> sleep{"kernel32.dll", "Sleep"};

// Owns one kernel handle (null or INVALID_HANDLE_VALUE for none).
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (valid()) closeHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return handle_ && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

DWORD processByWindowTitle(const Text& name) {
  HWND window = findWindowA(nullptr, name.c_str());
  if (!window) return 0;
  DWORD pid = 0;
  getWindowThreadProcessId(window, &pid);
  return pid;
}

DWORD processByExecutableName(const Text& name) {
  const Handle snapshot(createToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) return 0;
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = process32First(snapshot.get(), &entry); more;
       more = process32Next(snapshot.get(), &entry)) {
    entry.szExeFile[MAX_PATH - 1] = '\0';
    if (sameProgramName(Text(entry.szExeFile), name)) return entry.th32ProcessID;
  }
  return 0;
}

}  // namespace

PlayerEnding::PlayerEnding(PlayerEnding&& other) noexcept
    : processId_(std::exchange(other.processId_, 0)), handle_(std::exchange(other.handle_, -1)) {}

PlayerEnding& PlayerEnding::operator=(PlayerEnding&& other) noexcept {
  processId_ = std::exchange(other.processId_, 0);
  handle_ = std::exchange(other.handle_, -1);
  return *this;
}

PlayerEnding::~PlayerEnding() = default;

PlayerEnding endPlayer(const Text& name) {
  PlayerEnding ending;
  if (name.empty()) return ending;
  DWORD pid = processByWindowTitle(name);
  if (pid == 0) pid = processByExecutableName(name);
  if (pid == 0 || pid == GetCurrentProcessId()) return ending;
  const Handle process(openProcess(PROCESS_TERMINATE, FALSE, pid));
  if (process.valid() && terminateProcess(process.get(), 0)) ending.processId_ = pid;
  return ending;
}

void finishEndingPlayer(PlayerEnding& ending) { ending = PlayerEnding(); }

void pauseMilliseconds(unsigned milliseconds) { sleep(milliseconds); }

}  // namespace zemvo::platform
