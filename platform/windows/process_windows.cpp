// Ending the player on Windows: the owner of a top-level window titled with the name
// (FindWindowW, GetWindowThreadProcessId) when its executable's file name in a process
// snapshot is the name too, else the first entry of the snapshot whose executable file name
// matches (CreateToolhelp32Snapshot, Process32FirstW, Process32NextW); OpenProcess for
// PROCESS_TERMINATE and PROCESS_QUERY_LIMITED_INFORMATION, its creation time checked to lie
// before the snapshot (so a process that took a reused id is never ended), and
// TerminateProcess with exit code 0. Every function is bound by name from the system folder.
// The updater never ends itself, and its own window or entry does not stop the search; nor
// does it end a program of the system (an image under %SystemRoot%: explorer.exe is the
// user's shell), whatever the record names.
// Names go through the wide API, converted from and to code page 936 exactly (wide_path.h):
// an executable whose name code page 936 cannot hold is no player.
#include <windows.h>
// After windows.h.
#include <tlhelp32.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "platform/windows/bound_function.h"
#include "platform/windows/wide_path.h"

namespace zemvo::platform {
namespace {

BoundFunction<decltype(&::FindWindowW)> findWindowW{"user32.dll", "FindWindowW"};
BoundFunction<decltype(&::GetWindowThreadProcessId)> getWindowThreadProcessId{
    "user32.dll", "GetWindowThreadProcessId"};
BoundFunction<decltype(&::CreateToolhelp32Snapshot)> createToolhelp32Snapshot{
    "kernel32.dll", "CreateToolhelp32Snapshot"};
BoundFunction<decltype(&::Process32FirstW)> process32First{"kernel32.dll", "Process32FirstW"};
BoundFunction<decltype(&::Process32NextW)> process32Next{"kernel32.dll", "Process32NextW"};
BoundFunction<decltype(&::OpenProcess)> openProcess{"kernel32.dll", "OpenProcess"};
BoundFunction<decltype(&::TerminateProcess)> terminateProcess{"kernel32.dll", "TerminateProcess"};
BoundFunction<decltype(&::CloseHandle)> closeHandle{"kernel32.dll", "CloseHandle"};
BoundFunction<decltype(&::Sleep)> sleep{"kernel32.dll", "Sleep"};
BoundFunction<decltype(&::GetProcessTimes)> getProcessTimes{"kernel32.dll", "GetProcessTimes"};
BoundFunction<decltype(&::QueryFullProcessImageNameW)> queryFullProcessImageName{
    "kernel32.dll", "QueryFullProcessImageNameW"};
BoundFunction<decltype(&::GetSystemWindowsDirectoryW)> getSystemWindowsDirectory{
    "kernel32.dll", "GetSystemWindowsDirectoryW"};
BoundFunction<decltype(&::CompareStringOrdinal)> compareStringOrdinal{"kernel32.dll",
                                                                      "CompareStringOrdinal"};
BoundFunction<decltype(&::GetSystemTimeAsFileTime)> getSystemTimeAsFileTime{
    "kernel32.dll", "GetSystemTimeAsFileTime"};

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
  const std::optional<std::wstring> title = wideName(name);
  if (!title) return 0;
  HWND window = findWindowW(nullptr, title->c_str());
  if (!window) return 0;
  DWORD pid = 0;
  getWindowThreadProcessId(window, &pid);
  return pid;
}

struct ProcessEntry {
  DWORD id;
  Text exeFile;
};

std::vector<ProcessEntry> processSnapshot() {
  std::vector<ProcessEntry> processes;
  const Handle snapshot(createToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) return processes;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = process32First(snapshot.get(), &entry); more;
       more = process32Next(snapshot.get(), &entry)) {
    entry.szExeFile[MAX_PATH - 1] = L'\0';
    if (const std::optional<Text> exeFile = textOfWideName(entry.szExeFile)) {
      processes.push_back({entry.th32ProcessID, *exeFile});
    }
  }
  return processes;
}

// Whether pid is a process of the snapshot, other than the updater, whose executable's
// file name is the name.
bool namedProcess(const std::vector<ProcessEntry>& processes, DWORD pid, const Text& name) {
  if (pid == 0 || pid == GetCurrentProcessId()) return false;
  return std::any_of(processes.begin(), processes.end(), [&](const ProcessEntry& entry) {
    return entry.id == pid && sameProgramName(entry.exeFile, name);
  });
}

// Whether the opened process's image lies in the system's Windows folder or below it. A
// process whose image cannot be read counts as one: where it lies is not known.
bool isSystemProgram(HANDLE process) {
  std::wstring image(32768, L'\0');
  DWORD imageLength = static_cast<DWORD>(image.size());
  wchar_t windows[MAX_PATH + 1] = {};
  const UINT windowsLength = getSystemWindowsDirectory(windows, MAX_PATH);
  if (!queryFullProcessImageName(process, 0, image.data(), &imageLength) || windowsLength == 0 ||
      windowsLength >= MAX_PATH) {
    return true;
  }
  std::wstring folder(windows, windowsLength);
  if (folder.back() != L'\\') folder.push_back(L'\\');
  const int length = static_cast<int>(folder.size());
  return imageLength > folder.size() &&
         compareStringOrdinal(image.c_str(), length, folder.c_str(), length, TRUE) == CSTR_EQUAL;
}

std::uint64_t fileTimeValue(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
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
  // FindWindowW compares titles without regard to case, and any program may title a window
  // with the name: its owner is taken only when its executable's file name is the name.
  const DWORD byWindow = processByWindowTitle(name);
  FILETIME snapshotTime{};
  getSystemTimeAsFileTime(&snapshotTime);
  const std::vector<ProcessEntry> processes = processSnapshot();
  DWORD pid = namedProcess(processes, byWindow, name) ? byWindow : 0;
  for (auto entry = processes.begin(); pid == 0 && entry != processes.end(); ++entry) {
    if (namedProcess(processes, entry->id, name)) pid = entry->id;
  }
  if (pid == 0) return ending;
  const Handle process(
      openProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process.valid()) return ending;
  // The process opened must be the one of the snapshot, not one that took its id since:
  // that one was created before the snapshot was taken.
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!getProcessTimes(process.get(), &created, &exited, &kernel, &user) ||
      fileTimeValue(created) > fileTimeValue(snapshotTime) || isSystemProgram(process.get())) {
    return ending;
  }
  if (terminateProcess(process.get(), 0)) ending.processId_ = pid;
  return ending;
}

void finishEndingPlayer(PlayerEnding& ending) { ending = PlayerEnding(); }

void pauseMilliseconds(unsigned milliseconds) { sleep(milliseconds); }

}  // namespace zemvo::platform
