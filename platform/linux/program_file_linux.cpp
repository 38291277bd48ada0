// A program file on Linux: one read-only descriptor, verified and started as it is.
//
// The descriptor is what runs: the start is fexecve on it (execveat with AT_EMPTY_PATH),
// never the path again, so a file renamed or linked over the path after the open changes nothing. A
// file changed in place would still reach the descriptor; against that the open takes a read lease:
// it is refused while any process holds the file open for writing, and from then on every open for
// writing or truncation waits until the lease is let go with the descriptor, after the new process
// has been created. A download (openDownloaded) is taken only when it is the user's own file that
// nobody else may write and the lease was given. An installed program (open) without a lease
// (a file of another owner, without CAP_LEASE) is taken only when the administrator owns it and
// nobody else may write it; anything else is refused.
//
// The start: a child made with fork, which only makes async-signal-safe calls, forks the
// program's process and ends; the grandchild leaves the updater's session (setsid), puts
// back the default signal handling and mask, marks every descriptor above standard error
// close-on-exec, and runs fexecve. An exec that fails writes
// its errno into a close-on-exec pipe, which the updater reads: bytes mean a failed start,
// end of file means the program runs. The intermediate child is reaped at once, so no
// zombie stays behind, and the program outlives the updater.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>

#include "platform/file_writer.h"
#include "platform/linux/folder_sync.h"
#include "platform/linux/posix_path.h"
#include "platform/program_file.h"
#include "platform/program_name.h"

extern char** environ;

namespace zemvo::platform {
namespace {

bool writableByOthers(const struct stat& status) {
  return (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// A read lease on fd. False when another process holds the file open for writing, or when
// no lease can be had for a file that anyone but the administrator could write.
bool takeReadLease(int fd, const struct stat& status, bool downloaded) {
  if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    // The lease's owner would get SIGIO, whose default action ends the process, when a
    // writer waits; the writer waits all the same without it.
    fcntl(fd, F_SETOWN, 0);
    return true;
  }
  return !downloaded && errno != EAGAIN && status.st_uid == 0 && !writableByOthers(status);
}

void writeAll(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
}

// In the grandchild, after fork: async-signal-safe calls only.
[[noreturn]] void runProgram(int programFd, char* const* argv, int reportFd) {
  setsid();
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal != SIGKILL && signal != SIGSTOP) sigaction(signal, &standard, nullptr);
  }
  // The program inherits standard input, output and error, nothing else of the updater's.
  close_range(3U, ~0U, CLOSE_RANGE_CLOEXEC);
  // execveat on the descriptor (AT_EMPTY_PATH), or /proc/self/fd where that call is missing.
  fexecve(programFd, argv, environ);
  const int error = errno;
  writeAll(reportFd, &error, sizeof error);
  _exit(127);
}

}  // namespace

namespace {

// The descriptor of a regular file at posix, with its read lease; -1 for anything else. A
// download must be the user's own, of one name, that nobody else may write.
int openHeld(const std::string& posix, int extraFlags, bool downloaded) {
  if (posix.empty()) return -1;
  Descriptor fd(::open(posix.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | extraFlags));
  if (fd.get() < 0) return -1;
  struct stat status {};
  if (fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return -1;
  if (downloaded &&
      (status.st_uid != geteuid() || status.st_nlink != 1 || writableByOthers(status))) {
    return -1;
  }
  if (!takeReadLease(fd.get(), status, downloaded)) return -1;
  return fd.release();
}

// Whether the name posix (not followed when it is a link) is the file open on fd.
bool namesHeldFile(const std::string& posix, int fd) {
  struct stat held {};
  struct stat named {};
  return fstat(fd, &held) == 0 && lstat(posix.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

ProgramFile ProgramFile::open(const Text& path) {
  ProgramFile file;
  file.path_ = programPathWithExtension(path);
  if (file.path_.empty()) return file;
  // A FIFO or a device at the path is never waited for: it is refused on the descriptor.
  file.handle_ = openHeld(toPosixPath(file.path_), O_NONBLOCK, false);
  return file;
}

ProgramFile ProgramFile::openDownloaded(const Text& path) {
  ProgramFile file;
  file.path_ = path;
  if (file.path_.empty()) return file;
  // The download's own file, never one a link leads to.
  file.handle_ = openHeld(toPosixPath(file.path_), O_NOFOLLOW | O_NONBLOCK, true);
  return file;
}

bool ProgramFile::placeAs(const Text& to) {
  if (!isOpen()) return false;
  const int fd = static_cast<int>(handle_);
  const std::string from = toPosixPath(path_);
  const std::string target = toPosixPath(to);
  if (from.empty() || target.empty() || !namesHeldFile(from, fd)) return false;
  // The bytes reach the disk before the name, and the name after.
  if (fdatasync(fd) != 0) return false;
  reportFileStep(FileStep::dataSynced, path_);
  // With an older file at the target, the two names are exchanged in one step: should the
  // target then not name the held file (another file was put at the temporary name after
  // the check), the exchange is undone and the older file is back under its name, as it
  // was. Without one, the name is only taken when still free.
  int placed = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE);
  const bool exchanged = placed == 0;
  if (!exchanged && errno == ENOENT) {
    placed = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
  } else if (!exchanged && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without the exchange: a plain rename, checked afterwards.
    placed = ::rename(from.c_str(), target.c_str());
  }
  if (placed != 0) return false;
  if (!namesHeldFile(target, fd)) {
    if (exchanged) {
      renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE);
    } else {
      ::unlink(target.c_str());
    }
    return false;
  }
  reportFileStep(FileStep::renamed, to);
  // The older file now has the temporary name; it was to be replaced.
  if (exchanged) ::unlink(from.c_str());
  if (!syncFolderOf(target)) return false;
  reportFileStep(FileStep::folderSynced, to);
  path_ = to;
  return true;
}

void ProgramFile::removeAndClose() {
  if (!isOpen()) return;
  const int fd = static_cast<int>(handle_);
  const std::string posix = toPosixPath(path_);
  if (!posix.empty() && namesHeldFile(posix, fd) && ::unlink(posix.c_str()) == 0) {
    reportFileStep(FileStep::removed, path_);
  }
  close(fd);
  handle_ = kClosed;
}

ProgramFile::ProgramFile(ProgramFile&& other) noexcept
    : handle_(std::exchange(other.handle_, kClosed)), path_(std::move(other.path_)) {}

ProgramFile& ProgramFile::operator=(ProgramFile&& other) noexcept {
  if (this != &other) {
    if (handle_ != kClosed) close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, kClosed);
    path_ = std::move(other.path_);
  }
  return *this;
}

ProgramFile::~ProgramFile() {
  if (handle_ != kClosed) close(static_cast<int>(handle_));
}

bool startProgram(const ProgramFile& file, const Text& commandLine, std::string* error) {
  const auto fail = [error](std::string why) {
    if (error) *error = std::move(why);
    return false;
  };
  if (!file.isOpen()) return fail("the program file is not open");
  (void)commandLine;  // the program takes no arguments; argv[0] names its file
  std::string programPath = toPosixPath(file.path());
  char* argv[] = {programPath.data(), nullptr};

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
  Descriptor reader(report[0]);
  Descriptor writer(report[1]);
  const int programFd = static_cast<int>(file.nativeHandle());
  // A download arrives without the execute permission and writable by its owner alone
  // (0600); the user's own file is given mode 0755 through the descriptor that was verified,
  // whatever it had (a set-id bit, write for others), so that nobody else can change it. A
  // file of another owner runs only when nobody but its owner may write it.
  struct stat status {};
  if (fstat(programFd, &status) != 0) return fail(std::string("stat: ") + std::strerror(errno));
  if (status.st_uid == geteuid()) {
    if ((status.st_mode & 07777) != 0755 && fchmod(programFd, 0755) != 0) {
      return fail("cannot make " + programPath + " executable: " + std::strerror(errno));
    }
  } else if (writableByOthers(status) || (status.st_mode & (S_ISUID | S_ISGID)) != 0) {
    return fail("not started, " + programPath + ": others may change it");
  }

  const pid_t child = fork();
  if (child < 0) return fail(std::string("fork: ") + std::strerror(errno));
  if (child == 0) {
    const pid_t program = fork();
    if (program == 0) runProgram(programFd, argv, writer.get());
    if (program < 0) {
      const int forkError = errno;
      writeAll(writer.get(), &forkError, sizeof forkError);
    }
    _exit(0);
  }
  writer.reset();
  int childStatus = 0;
  while (waitpid(child, &childStatus, 0) < 0 && errno == EINTR) {
  }

  int execError = 0;
  std::size_t got = 0;
  while (got < sizeof execError) {
    const ssize_t n =
        read(reader.get(), reinterpret_cast<char*>(&execError) + got, sizeof execError - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got == 0) return true;
  return fail("cannot start " + programPath + ": " + std::strerror(execError));
}

}  // namespace zemvo::platform
