// Reading a small regular file whole (Linux side of the platform layer only).
//
// Threads: any. Failure: anything but a readable regular file of at most maxBytes (missing,
// a FIFO, a directory, a device, a link to one of those, too large, unreadable) is absent.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/linux/descriptor.h"

namespace zemvo::platform {

// A link to a regular file is followed, as Windows follows one. The path is looked at first
// so that a FIFO or a device is never opened at all (opening a FIFO blocks until a writer
// comes; a device's open may do something); the opened descriptor is checked again, so a
// file swapped in between is judged by what was opened. O_NONBLOCK keeps even that open
// from waiting. followLinks false: a link is no file (the downloader's own files). ownOnly:
// a file of another owner, or one that group or others may write, is absent too.
inline std::optional<std::string> readRegularFile(const std::string& path, std::uintmax_t maxBytes,
                                                  bool followLinks = true, bool ownOnly = false) {
  struct stat info;
  if ((followLinks ? stat(path.c_str(), &info) : lstat(path.c_str(), &info)) != 0 ||
      !S_ISREG(info.st_mode)) {
    return std::nullopt;
  }
  Descriptor file(open(
      path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW)));
  if (file.get() < 0) return std::nullopt;
  if (fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
      static_cast<std::uintmax_t>(info.st_size) > maxBytes ||
      (ownOnly && (info.st_uid != geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0))) {
    return std::nullopt;
  }
  std::string contents;
  contents.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[16384];
  for (;;) {
    const ssize_t got = read(file.get(), buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return contents;
    contents.append(buffer, static_cast<std::size_t>(got));
    // A file that grows while it is read is held to the same limit.
    if (contents.size() > maxBytes) return std::nullopt;
  }
}

}  // namespace zemvo::platform
