// The owner of one file handle that the Windows side opened with CreateFile (Windows side of
// the platform layer only).
//
// Threads: an owner is used by one thread at a time. It closes its handle when destroyed;
// INVALID_HANDLE_VALUE owns nothing.
#pragma once

#include <windows.h>

#include <cstdint>

namespace zemvo::platform {

// Reads count bytes at offset through the handle without moving its file pointer (a handle
// not opened for overlapped I/O); false on an error or a short read.
inline bool readAt(HANDLE file, std::uint64_t offset, void* into, DWORD count) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD read = 0;
  return ReadFile(file, into, count, &read, &at) != FALSE && read == count;
}

class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }
  // Gives the handle up without closing it.
  HANDLE release() {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }
  void reset() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
};

}  // namespace zemvo::platform
