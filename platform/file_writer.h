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
//
// One owner per file: an open WritableFile claims its file for the process (Linux: an
// exclusive flock held on a read-only descriptor of the same file; Windows: the handle shares
// reading only), and a second open of a claimed file, by this process or another, is inUse
// and touches nothing. The claim outlives closeKeepingClaim and ends with close or the
// object (or the process). Durability: sync puts the written bytes on the disk; renameOver
// and writeSmallFile put the name on the disk after the bytes it names.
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
  inUse,         // another updater (or another task of this one) holds the file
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

  // Opens and claims path for writing. truncate, or a file that is not this user's own
  // (Linux: another owner, writable by group or others, more than one link, not a regular
  // file): whatever had the name is removed and a new file is made in its place (Linux: mode
  // 0600, O_EXCL); otherwise its bytes stay (a resumed download). A file claimed by another
  // open is inUse.
  static WritableFile open(const Text& path, bool truncate, FileError* error);

  bool isOpen() const { return handle_ != kClosed; }
  // Whether open kept the file's old bytes (false after a fresh start, asked or forced).
  bool kept() const { return kept_; }
  // Gives the file `size` bytes on disk where the file system allows it (a file system
  // without the means is no failure); no space is diskFull.
  FileError preallocate(std::int64_t size);
  // Writes all `size` bytes at `offset`.
  FileError writeAt(std::int64_t offset, const char* data, std::size_t size);
  // Sets the file's length (drops preallocated bytes past a download of unknown size).
  FileError setLength(std::int64_t size);
  // The file's current length, or -1.
  std::int64_t length() const;
  // Puts every byte written so far on the disk (fdatasync; FlushFileBuffers). Any thread.
  FileError sync();
  // Closes the file for writing and keeps the claim until close (Windows: the file is then
  // held open for reading, sharing reading and deleting, so that its owner can still check,
  // rename and remove it).
  FileError closeKeepingClaim();
  // Closes the file and lets the claim go.
  FileError close();

 private:
  static constexpr std::intptr_t kClosed = -1;
  std::intptr_t handle_ = kClosed;
  std::intptr_t claim_ = kClosed;
  bool kept_ = false;
  Text path_;
};

enum class PathKind { missing, file, directory };
PathKind pathKind(const Text& path);

// Bytes free for this user in the folder (the empty Text: the current folder); -1 when the
// system does not say.
std::int64_t availableBytes(const Text& folder);

// Renames from over to (replacing a file of that name in one step), and puts the new name on
// the disk (Linux: fsync of the folder; Windows: MOVEFILE_WRITE_THROUGH). The caller has
// synced the file's bytes before.
FileError renameOver(const Text& from, const Text& to);
// Removes a file; a missing file is no failure.
FileError removeFile(const Text& path);
// The whole file when it is a regular file of at most maxBytes; otherwise nothing. Never
// waits for a writer (a FIFO of that name is opened without blocking and refused). ownOnly:
// on Linux also nothing for a file of another owner or one that group or others may write.
std::optional<std::string> readSmallFile(const Text& path, std::size_t maxBytes,
                                         bool ownOnly = false);
// Creates or replaces path with bytes, never leaving it empty or half written: the bytes go
// into "<path>~" (made anew), are synced, and that file is renamed over path (renameOver).
FileError writeSmallFile(const Text& path, const std::string& bytes);
// The name writeSmallFile writes first.
Text besideName(const Text& path);

// What the file layer has done, for tests that check the order of its steps (and stand in
// for a kill at one of them). The hook is called after each step, on the thread that did it;
// a null hook (the default) costs one atomic read.
enum class FileStep {
  dataSynced,    // path: the file whose bytes reached the disk
  renamed,       // path: the new name
  folderSynced,  // path: the name whose entry in its folder reached the disk
  removed,       // path: the name removed
};
using FileStepHook = void (*)(FileStep step, const Text& path);
void setFileStepHook(FileStepHook hook);
void reportFileStep(FileStep step, const Text& path);
const char* fileStepName(FileStep step);

}  // namespace zemvo::platform
