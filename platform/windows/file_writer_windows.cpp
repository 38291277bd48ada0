// The downloader's files on Windows: CreateFileW, WriteFile at an offset, the allocation
// size, MoveFileExW over the target. Paths go from code page 936 to UTF-16 first, exactly
// (wide_path.h): a path whose bytes are no code page 936 text names no file.
#include <windows.h>

#include "platform/file_writer.h"
#include "platform/windows/file_handle.h"
#include "platform/windows/wide_path.h"

namespace zemvo::platform {
namespace {

// The empty name, which every call refuses, stands for a path that names no file.
std::wstring widePath(const Text& path) { return wideName(path).value_or(std::wstring()); }

// Folds Windows codes into the few FileError kinds that callers tell apart. The code must be read
// before any other system call can overwrite it.
FileError fromLastError(DWORD code) {
  switch (code) {
    case ERROR_SUCCESS:
      return FileError::none;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
      return FileError::notFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_SHARING_VIOLATION:
      return FileError::accessDenied;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_FILE_TOO_LARGE:
      return FileError::diskFull;
    default:
      return FileError::other;
  }
}

HANDLE toHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

namespace {

constexpr DWORD kOpenFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;

bool isPlainDiskFile(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION information{};
  return GetFileType(handle) == FILE_TYPE_DISK &&
         GetFileInformationByHandle(handle, &information) &&
         (information.dwFileAttributes &
          (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
}

}  // namespace

WritableFile WritableFile::open(const Text& path, bool truncate, FileError* error) {
  WritableFile file;
  if (pathKind(path) == PathKind::directory) {
    *error = FileError::isDirectory;
    return file;
  }
  // Whatever has the name now is opened first as the writer opens it, sharing reading only:
  // a file another open holds is a sharing violation, and is left as it is. A kept file must
  // be a disk file that is no reparse point; anything else (a link is opened as itself, never
  // what it leads to) is deleted through this handle and made anew.
  const std::wstring wide = widePath(path);
  FileHandle old(CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                             nullptr, OPEN_EXISTING, kOpenFlags, nullptr));
  if (old.get() == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_SHARING_VIOLATION) {
      *error = FileError::inUse;
      return file;
    }
    if (code != ERROR_FILE_NOT_FOUND) {
      *error = fromLastError(code);
      return file;
    }
  } else if (!truncate && isPlainDiskFile(old.get())) {
    file.handle_ = reinterpret_cast<std::intptr_t>(old.release());
    file.kept_ = true;
    file.path_ = path;
    *error = FileError::none;
    return file;
  } else {
    FILE_DISPOSITION_INFO dispose{};
    dispose.DeleteFile = TRUE;
    if (!SetFileInformationByHandle(old.get(), FileDispositionInfo, &dispose, sizeof dispose)) {
      *error = fromLastError(GetLastError());
      return file;
    }
    old.reset();
  }
  const HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                    nullptr, CREATE_NEW, kOpenFlags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // Another open made the file between the deletion and this one.
    const DWORD code = GetLastError();
    *error = code == ERROR_FILE_EXISTS ? FileError::inUse : fromLastError(code);
    return file;
  }
  if (!isPlainDiskFile(handle)) {
    CloseHandle(handle);
    *error = FileError::other;
    return file;
  }
  file.handle_ = reinterpret_cast<std::intptr_t>(handle);
  file.path_ = path;
  *error = FileError::none;
  return file;
}

// Reserves disk space without moving the end of the file forward, so length() does not count the
// reserved part.
FileError WritableFile::preallocate(std::int64_t size) {
  if (!isOpen()) return FileError::other;
  if (size <= 0) return FileError::none;
  FILE_ALLOCATION_INFO info{};
  info.AllocationSize.QuadPart = size;
  if (SetFileInformationByHandle(toHandle(handle_), FileAllocationInfo, &info, sizeof info)) {
    return FileError::none;
  }
  const FileError error = fromLastError(GetLastError());
  // A file system without the means keeps its size growing as parts arrive.
  return error == FileError::diskFull ? error : FileError::none;
}

FileError WritableFile::writeAt(std::int64_t offset, const char* data, std::size_t size) {
  if (!isOpen()) return FileError::other;
  while (size > 0) {
    OVERLAPPED at{};
    // The offset travels with the call, in two halves, so no separate seek is needed: 5000000000
    // becomes OffsetHigh 1 and Offset 705032704.
    at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    // WriteFile counts in a DWORD, so large data goes in pieces of at most 256 MiB: 600 MiB is
    // written as 256, 256 and 88.
    const DWORD chunk = size > 0x10000000u ? 0x10000000u : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(toHandle(handle_), data, chunk, &written, &at)) {
      return fromLastError(GetLastError());
    }
    // A success that wrote nothing would otherwise repeat this loop forever.
    if (written == 0) return FileError::diskFull;
    data += written;
    size -= written;
    offset += written;
  }
  return FileError::none;
}

// Moves the end of the file, cutting or extending it, wherever the last write was.
FileError WritableFile::setLength(std::int64_t size) {
  if (!isOpen()) return FileError::other;
  FILE_END_OF_FILE_INFO info{};
  info.EndOfFile.QuadPart = size;
  return SetFileInformationByHandle(toHandle(handle_), FileEndOfFileInfo, &info, sizeof info)
             ? FileError::none
             : fromLastError(GetLastError());
}

std::int64_t WritableFile::length() const {
  LARGE_INTEGER size{};
  if (!isOpen() || !GetFileSizeEx(toHandle(handle_), &size)) return -1;
  return size.QuadPart;
}

FileError WritableFile::sync() {
  if (!isOpen()) return FileError::other;
  if (!FlushFileBuffers(toHandle(handle_))) return fromLastError(GetLastError());
  reportFileStep(FileStep::dataSynced, path_);
  return FileError::none;
}

FileError WritableFile::closeKeepingClaim() {
  if (!isOpen()) return FileError::none;
  const BOOL closed = CloseHandle(toHandle(handle_));
  const DWORD code = closed ? ERROR_SUCCESS : GetLastError();
  handle_ = kClosed;
  // Held for reading from here on, sharing reading and deleting only: nobody can open it
  // for writing, and its owner can still rename or remove it by name, or open it to check
  // (the hand-over shares reading only). Between the two handles the file is open to others.
  const HANDLE claim =
      CreateFileW(widePath(path_).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, kOpenFlags, nullptr);
  if (claim != INVALID_HANDLE_VALUE) claim_ = reinterpret_cast<std::intptr_t>(claim);
  return fromLastError(code);
}

FileError WritableFile::close() {
  const FileError closed = closeKeepingClaim();
  if (claim_ != kClosed) CloseHandle(toHandle(claim_));
  claim_ = kClosed;
  return closed;
}

// Any failed query counts as missing, including a path that cannot be converted or reached.
PathKind pathKind(const Text& path) {
  const DWORD attributes = GetFileAttributesW(widePath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::missing;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::directory : PathKind::file;
}

std::int64_t availableBytes(const Text& folder) {
  ULARGE_INTEGER available{};
  const std::wstring wide = widePath(folder);
  // Null asks about the current directory. The test is on folder, not wide, so a name that fails
  // conversion is not mistaken for it.
  if (!GetDiskFreeSpaceExW(folder.empty() ? nullptr : wide.c_str(), &available, nullptr, nullptr)) {
    return -1;
  }
  return available.QuadPart > static_cast<ULONGLONG>(INT64_MAX)
             ? INT64_MAX
             : static_cast<std::int64_t>(available.QuadPart);
}

FileError renameOver(const Text& from, const Text& to) {
  if (pathKind(to) == PathKind::directory) return FileError::isDirectory;
  // Write-through: the call returns once the new name is on the disk.
  if (!MoveFileExW(widePath(from).c_str(), widePath(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return fromLastError(GetLastError());
  }
  reportFileStep(FileStep::renamed, to);
  reportFileStep(FileStep::folderSynced, to);
  return FileError::none;
}

FileError removeFile(const Text& path) {
  if (DeleteFileW(widePath(path).c_str())) {
    reportFileStep(FileStep::removed, path);
    return FileError::none;
  }
  const DWORD code = GetLastError();
  return code == ERROR_FILE_NOT_FOUND ? FileError::none : fromLastError(code);
}

std::optional<std::string> readSmallFile(const Text& path, std::size_t maxBytes, bool) {
  const FileHandle file(CreateFileW(widePath(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return std::nullopt;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size) || size.QuadPart < 0 ||
      static_cast<std::uint64_t>(size.QuadPart) > maxBytes) {
    return std::nullopt;
  }
  std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
  DWORD got = 0;
  if (!bytes.empty() &&
      (!ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) ||
       got != bytes.size())) {
    return std::nullopt;
  }
  return bytes;
}

}  // namespace zemvo::platform
