// A program file on Windows: one handle that shares reading only, so that from its open to
// the new process's creation nobody can write, delete or rename the file, and the verified
// bytes are the bytes that CreateProcessW starts by the command line. Paths and the command
// line go to the wide API converted from code page 936 exactly (wide_path.h). Only a regular file
// opens: a directory does not open without backup semantics, a device is no disk file.
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "platform/codepage.h"
#include "platform/file_writer.h"
#include "platform/program_file.h"
#include "platform/program_name.h"
#include "platform/windows/bound_function.h"
#include "platform/windows/wide_path.h"

namespace zemvo::platform {
namespace {

BoundFunction<decltype(&::CreateProcessW)> createProcessW{"kernel32.dll", "CreateProcessW"};
BoundFunction<decltype(&::CloseHandle)> closeHandle{"kernel32.dll", "CloseHandle"};
BoundFunction<decltype(&::WaitForInputIdle)> waitForInputIdle{"user32.dll", "WaitForInputIdle"};

constexpr DWORD kInputIdleLimit = 1000;  // milliseconds

// Owns one kernel handle.
class Handle {
 public:
  explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
  ~Handle() {
    if (handle_ && handle_ != INVALID_HANDLE_VALUE) closeHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  HANDLE release() { return std::exchange(handle_, nullptr); }

 private:
  HANDLE handle_;
};

// Puts the folder's entries on the disk where the file system lets a user flush a folder
// (NTFS through a folder handle open for writing); elsewhere the rename stays as the file
// system's journal keeps it.
bool flushFolderOf(const std::wstring& path) {
  const std::size_t separator = path.find_last_of(L"\\/");
  if (separator == std::wstring::npos || separator == 0) return false;
  const std::wstring folder = path.substr(0, separator);
  Handle handle(CreateFileW(folder.c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return handle.get() != INVALID_HANDLE_VALUE && FlushFileBuffers(handle.get());
}

bool isRegularFile(HANDLE file) {
  if (GetFileType(file) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(file, &information)) return false;
  return (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

ProgramFile ProgramFile::openDownloaded(const Text& path) {
  ProgramFile file;
  file.path_ = path;
  const std::optional<std::wstring> wide = wideName(path);
  if (file.path_.empty() || !wide) return file;
  // DELETE access lets this handle rename and remove the file; sharing reading only keeps
  // every other opener from writing, renaming or deleting it. A reparse point (a link) is
  // opened as itself and refused: only the download's own regular file is taken.
  Handle handle(CreateFileW(wide->c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                            nullptr));
  if (handle.get() == INVALID_HANDLE_VALUE || !isRegularFile(handle.get())) return file;
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(handle.get(), &information) ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return file;
  }
  file.handle_ = reinterpret_cast<std::intptr_t>(handle.release());
  return file;
}

bool ProgramFile::placeAs(const Text& to) {
  if (!isOpen()) return false;
  const std::optional<std::wstring> wide = wideName(to);
  if (!wide || wide->empty()) return false;
  const std::wstring& name = *wide;
  // FILE_RENAME_INFO ends in the name's first unit; the rest follows it.
  std::vector<std::byte> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  std::copy(name.begin(), name.end(), info->FileName);
  // The bytes were put on the disk by the downloader before it let the file go (this handle
  // may not write: a handle open for writing would keep the program from starting).
  if (!SetFileInformationByHandle(reinterpret_cast<HANDLE>(handle_), FileRenameInfo, info,
                                  static_cast<DWORD>(buffer.size()))) {
    return false;
  }
  reportFileStep(FileStep::renamed, to);
  if (flushFolderOf(name)) reportFileStep(FileStep::folderSynced, to);
  path_ = to;
  return true;
}

void ProgramFile::removeAndClose() {
  if (!isOpen()) return;
  FILE_DISPOSITION_INFO dispose{};
  dispose.DeleteFile = TRUE;
  if (SetFileInformationByHandle(reinterpret_cast<HANDLE>(handle_), FileDispositionInfo, &dispose,
                                 sizeof dispose)) {
    reportFileStep(FileStep::removed, path_);
  }
  closeHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = kClosed;
}

ProgramFile ProgramFile::open(const Text& path) {
  ProgramFile file;
  file.path_ = programPathWithExtension(path);
  const std::optional<std::wstring> wide = wideName(file.path_);
  if (file.path_.empty() || !wide) return file;
  Handle handle(CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (handle.get() == INVALID_HANDLE_VALUE || !isRegularFile(handle.get())) return file;
  file.handle_ = reinterpret_cast<std::intptr_t>(handle.release());
  return file;
}

ProgramFile::ProgramFile(ProgramFile&& other) noexcept
    : handle_(std::exchange(other.handle_, kClosed)), path_(std::move(other.path_)) {}

ProgramFile& ProgramFile::operator=(ProgramFile&& other) noexcept {
  if (this != &other) {
    if (handle_ != kClosed) closeHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = std::exchange(other.handle_, kClosed);
    path_ = std::move(other.path_);
  }
  return *this;
}

ProgramFile::~ProgramFile() {
  if (handle_ != kClosed) closeHandle(reinterpret_cast<HANDLE>(handle_));
}

bool startProgram(const ProgramFile& file, const Text& commandLine, std::string* error) {
  const auto fail = [error](std::string why) {
    if (error) *error = std::move(why);
    return false;
  };
  if (!file.isOpen()) return fail("the program file is not open");
  // CreateProcessW may write into its command line.
  std::optional<std::wstring> line = wideName(commandLine);
  if (!line)
    return fail("cannot start " + std::string(commandLine.view()) + ": not a code page 936 name");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION created{};
  if (!createProcessW(nullptr, line->data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &created)) {
    return fail("cannot start " + std::string(commandLine.view()) + ": error " +
                std::to_string(GetLastError()));
  }
  const Handle process(created.hProcess);
  const Handle thread(created.hThread);
  waitForInputIdle(process.get(), kInputIdleLimit);
  return true;
}

}  // namespace zemvo::platform
