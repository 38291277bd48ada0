// Files for the downloader: one file written in place at given offsets by several threads,
// and the few whole-file operations around it (exists, rename over, remove, small reads and
// writes).
//
// Paths arrive in the system's Windows form (code page 936, backslashes); the Linux side
// turns them into POSIX UTF-8 paths, the Windows side into UTF-16 for the wide calls.
// Threads: writeAt may be called from several threads at once on one WritableFile (each
// write is positional: pwrite, or WriteFile with an offset); open, preallocate and close
// belong to one thread. Ownership: a WritableFile owns its descriptor or HANDLE and closes
// it when destroyed. Failure: every call gives a FileError, never throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "text/text.h"

namespace zemvo::platform {

enum class FileError {
  none,
  notFound,      // a folder of the path is missing
  isDirectory,   // the path names a directory
  accessDenied,  // read-only folder or file, no permission
  diskFull,      // no space left, or a size the file system cannot hold
  other,
};

const char* fileErrorName(FileError error);

class WritableFile {
 public:
  WritableFile() = default;
  WritableFile(WritableFile&& other) noexcept;
  WritableFile& operator=(WritableFile&& other) noexcept;
  WritableFile(const WritableFile&) = delete;
  WritableFile& operator=(const WritableFile&) = delete;
  ~WritableFile();

  // Opens path for writing, creating it when missing. truncate: its old bytes are dropped;
  // otherwise they stay (a resumed download).
  static WritableFile open(const Text& path, bool truncate, FileError* error);

  bool isOpen() const { return handle_ != kClosed; }
  // Gives the file `size` bytes on disk where the file system allows it (a file system
  // without the means is no failure); no space is diskFull.
  FileError preallocate(std::int64_t size);
  // Writes all `size` bytes at `offset`.
  FileError writeAt(std::int64_t offset, const char* data, std::size_t size);
  // Sets the file's length (drops preallocated bytes past a download of unknown size).
  FileError setLength(std::int64_t size);
  // The file's current length, or -1.
  std::int64_t length() const;
  FileError close();

 private:
  static constexpr std::intptr_t kClosed = -1;
  std::intptr_t handle_ = kClosed;
};

enum class PathKind { missing, file, directory };
PathKind pathKind(const Text& path);

// Bytes free for this user in the folder (the empty Text: the current folder); -1 when the
// system does not say.
std::int64_t availableBytes(const Text& folder);

// Renames from over to (replacing a file of that name in one step).
FileError renameOver(const Text& from, const Text& to);
// Removes a file; a missing file is no failure.
FileError removeFile(const Text& path);
// The whole file when it is a regular file of at most maxBytes; otherwise nothing. Never
// waits for a writer (a FIFO of that name is opened without blocking and refused).
std::optional<std::string> readSmallFile(const Text& path, std::size_t maxBytes);
// Creates or replaces path with bytes.
FileError writeSmallFile(const Text& path, const std::string& bytes);

// Whether the standard error stream is a terminal (a console on Windows), for tools that
// redraw a progress line there.
bool standardErrorIsTerminal();

}  // namespace zemvo::platform
