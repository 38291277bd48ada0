// The downloader's files on Linux: open(2), posix_fallocate, pwrite, rename(2), unlink.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/file_writer.h"
#include "platform/linux/folder_sync.h"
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

namespace {

// Whether the descriptor is a file of this user's own that nobody else may write: a regular
// file of one link, owned by the effective user, not writable by group or others.
bool ownFile(int descriptor) {
  struct stat info {};
  return ::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 &&
         info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool sameFile(int descriptor, const std::string& posix) {
  struct stat held {};
  struct stat named {};
  return ::fstat(descriptor, &held) == 0 && ::lstat(posix.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// The claim on the file open on descriptor: a read-only descriptor of the same file with an
// exclusive flock. A read-only one, so that the file can be closed for writing (a read lease
// is refused while any descriptor has it open for writing) and stay claimed. -1 with inUse
// when another open holds it.
int claimOf(int descriptor, FileError* error) {
  const std::string self = "/proc/self/fd/" + std::to_string(descriptor);
  Descriptor claim(::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (claim.get() < 0) {
    *error = fromErrno(errno);
    return -1;
  }
  if (::flock(claim.get(), LOCK_EX | LOCK_NB) != 0) {
    *error = errno == EWOULDBLOCK ? FileError::inUse : fromErrno(errno);
    return -1;
  }
  *error = FileError::none;
  return claim.release();
}

}  // namespace

WritableFile WritableFile::open(const Text& path, bool truncate, FileError* error) {
  WritableFile file;
  const std::string posix = toPosixPath(path);
  if (pathKind(path) == PathKind::directory) {
    *error = FileError::isDirectory;
    return file;
  }
  // Whatever has the name now is claimed first (never through a link, never waiting for a
  // FIFO): a file another open holds is left as it is. The user's own file is kept when
  // asked; anything else (a link, a FIFO, a file of two names, of another user, or one that
  // others may write) is replaced: its name is removed, not what it leads to, and a new file
  // of mode 0600 is made in its place.
  Descriptor old(::open(posix.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK));
  if (old.get() >= 0 && ::flock(old.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    *error = FileError::inUse;
    return file;
  }
  if (!truncate && old.get() >= 0 && ownFile(old.get())) {
    Descriptor descriptor(
        ::open(posix.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK));
    if (descriptor.get() < 0 || !sameFile(descriptor.get(), posix) || !sameFile(old.get(), posix)) {
      *error = descriptor.get() < 0 ? fromErrno(errno) : FileError::inUse;
      return file;
    }
    file.handle_ = descriptor.release();
    file.claim_ = old.release();
    file.kept_ = true;
    file.path_ = path;
    *error = FileError::none;
    return file;
  }
  if (::unlink(posix.c_str()) != 0 && errno != ENOENT) {
    *error = fromErrno(errno);
    return file;
  }
  Descriptor descriptor(
      ::open(posix.c_str(),
             O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (descriptor.get() < 0) {
    // Another open made the file between the removal and this one.
    *error = errno == EEXIST ? FileError::inUse : fromErrno(errno);
    return file;
  }
  Descriptor claim(claimOf(descriptor.get(), error));
  if (claim.get() < 0) return file;
  // Another open may have replaced the name between the creation and the claim.
  if (!sameFile(claim.get(), posix)) {
    *error = FileError::inUse;
    return file;
  }
  file.handle_ = descriptor.release();
  file.claim_ = claim.release();
  file.path_ = path;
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

FileError WritableFile::sync() {
  if (!isOpen()) return FileError::other;
  if (::fdatasync(fd(handle_)) != 0) return fromErrno(errno);
  reportFileStep(FileStep::dataSynced, path_);
  return FileError::none;
}

FileError WritableFile::closeKeepingClaim() {
  if (!isOpen()) return FileError::none;
  const int result = ::close(fd(handle_));
  handle_ = kClosed;
  return result == 0 ? FileError::none : fromErrno(errno);
}

FileError WritableFile::close() {
  const FileError closed = closeKeepingClaim();
  if (claim_ != kClosed) ::close(fd(claim_));
  claim_ = kClosed;
  return closed;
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
  const std::string target = toPosixPath(to);
  if (::rename(toPosixPath(from).c_str(), target.c_str()) != 0) return fromErrno(errno);
  reportFileStep(FileStep::renamed, to);
  if (!syncFolderOf(target)) return fromErrno(errno);
  reportFileStep(FileStep::folderSynced, to);
  return FileError::none;
}

FileError removeFile(const Text& path) {
  if (::unlink(toPosixPath(path).c_str()) == 0) {
    reportFileStep(FileStep::removed, path);
    return FileError::none;
  }
  return errno == ENOENT ? FileError::none : fromErrno(errno);
}

std::optional<std::string> readSmallFile(const Text& path, std::size_t maxBytes, bool ownOnly) {
  return readRegularFile(toPosixPath(path), maxBytes, false, ownOnly);
}

}  // namespace zemvo::platform
