// The downloader's files on Linux: open(2), posix_fallocate, pwrite, rename(2), unlink.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>

#include "platform/file_writer.h"
#include "platform/linux/posix_path.h"
#include "platform/linux/regular_file.h"

namespace zemvo::platform {
namespace {

// Takes a nonzero errno from the call that just failed. Codes not listed, such as EEXIST or the
// ELOOP that O_NOFOLLOW gives for a link, become other.
FileError fromErrno(int code) {
  switch (code) {
    case 0:
      return FileError::none;
    case ENOENT:
    case ENOTDIR:
      return FileError::notFound;
    case EISDIR:
      return FileError::isDirectory;
    case EACCES:
    case EPERM:
    case EROFS:
      return FileError::accessDenied;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
      return FileError::diskFull;
    default:
      return FileError::other;
  }
}

int fd(std::intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

// *error is set on every path, and on failure the returned file is not open.
WritableFile WritableFile::open(const Text& path, bool truncate, FileError* error) {
  WritableFile file;
  const std::string posix = toPosixPath(path);
  // stat follows links, so a link to a directory is turned away here too, before the unlink below
  // could remove it.
  if (pathKind(path) == PathKind::directory) {
    *error = FileError::isDirectory;
    return file;
  }
  // Never through a link, never into a file that has another name too, never a FIFO or a
  // device: a fresh file replaces whatever had the name (the name itself is removed, not
  // what it leads to) and is made anew; a kept one must be a regular file of one link.
  if (truncate && ::unlink(posix.c_str()) != 0 && errno != ENOENT) {
    *error = fromErrno(errno);
    return file;
  }
  // With truncate, O_EXCL makes the open fail if the name has reappeared since the unlink.
  // O_NONBLOCK keeps the open from waiting on a special file before fstat can reject it.
  const int flags =
      O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK | (truncate ? O_EXCL : 0);
  Descriptor descriptor(::open(posix.c_str(), flags, 0644));
  if (descriptor.get() < 0) {
    *error = fromErrno(errno);
    return file;
  }
  struct stat info {};
  // The check is made on the open descriptor, not on the path, so the file examined is the one
  // later written.
  if (::fstat(descriptor.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1) {
    *error = FileError::other;
    return file;
  }
  file.handle_ = descriptor.release();
  *error = FileError::none;
  return file;
}

FileError WritableFile::preallocate(std::int64_t size) {
  if (!isOpen()) return FileError::other;
  if (size <= 0) return FileError::none;
  // Reports failure through its return value, not errno. It also lengthens a shorter file: an
  // empty one preallocated to 1000 bytes then has a length() of 1000.
  const int result = posix_fallocate(fd(handle_), 0, static_cast<off_t>(size));
  // A file system without fallocate (EOPNOTSUPP; glibc then emulates, but some refuse with
  // EINVAL) simply gets no reservation.
  if (result == 0 || result == EOPNOTSUPP || result == EINVAL) return FileError::none;
  return fromErrno(result);
}

// pwrite may take only part of the data: if it takes 60 of 100 bytes at offset 4096, the next
// round writes 40 at 4156. After an error, earlier parts stay in the file.
FileError WritableFile::writeAt(std::int64_t offset, const char* data, std::size_t size) {
  if (!isOpen()) return FileError::other;
  while (size > 0) {
    const ssize_t n = ::pwrite(fd(handle_), data, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fromErrno(errno);
    }
    // No progress without an error would otherwise repeat forever.
    if (n == 0) return FileError::diskFull;
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return FileError::none;
}

// Cuts the file, or extends it with zero bytes.
FileError WritableFile::setLength(std::int64_t size) {
  if (!isOpen()) return FileError::other;
  return ::ftruncate(fd(handle_), static_cast<off_t>(size)) == 0 ? FileError::none
                                                                 : fromErrno(errno);
}

std::int64_t WritableFile::length() const {
  struct stat info {};
  if (!isOpen() || ::fstat(fd(handle_), &info) != 0) return -1;
  return static_cast<std::int64_t>(info.st_size);
}

FileError WritableFile::close() {
  if (!isOpen()) return FileError::none;
  const int result = ::close(fd(handle_));
  // Forgotten even when close fails: Linux has freed the number by then, and a second close could
  // hit another file that reused it.
  handle_ = kClosed;
  return result == 0 ? FileError::none : fromErrno(errno);
}

// Any stat failure counts as missing, a denied folder or a dangling link included; whatever is not
// a directory counts as file.
PathKind pathKind(const Text& path) {
  struct stat info {};
  if (::stat(toPosixPath(path).c_str(), &info) != 0) return PathKind::missing;
  return S_ISDIR(info.st_mode) ? PathKind::directory : PathKind::file;
}

std::int64_t availableBytes(const Text& folder) {
  struct statvfs info {};
  const std::string posix = folder.empty() ? std::string(".") : toPosixPath(folder);
  if (::statvfs(posix.c_str(), &info) != 0) return -1;
  // f_bavail counts the blocks open to unprivileged users, in units of f_frsize: 1000 blocks of
  // 4096 bytes give 4096000.
  return static_cast<std::int64_t>(info.f_bavail) * static_cast<std::int64_t>(info.f_frsize);
}

FileError renameOver(const Text& from, const Text& to) {
  if (pathKind(to) == PathKind::directory) return FileError::isDirectory;
  // An existing file at the target is replaced in one step. Both paths must be on one file system;
  // otherwise EXDEV comes back as other.
  return ::rename(toPosixPath(from).c_str(), toPosixPath(to).c_str()) == 0 ? FileError::none
                                                                           : fromErrno(errno);
}

FileError removeFile(const Text& path) {
  // A file already absent counts as removed.
  if (::unlink(toPosixPath(path).c_str()) == 0 || errno == ENOENT) return FileError::none;
  return fromErrno(errno);
}

std::optional<std::string> readSmallFile(const Text& path, std::size_t maxBytes) {
  return readRegularFile(toPosixPath(path), maxBytes, false);
}

bool standardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace zemvo::platform
