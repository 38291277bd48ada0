// Windows-form paths (code page 936, '\' separators) and POSIX UTF-8 paths, for the Linux
// side of the platform layer. Any thread.
#pragma once

#include <unistd.h>

#include <string>

#include "text/text.h"

namespace zemvo::platform {

// Every '\' (stepping over two-byte characters) becomes '/', runs of separators become one,
// and the bytes are converted to UTF-8.
std::string toPosixPath(const Text& windowsPath);

// The reverse: UTF-8 to code page 936, '/' to '\'. The empty string gives the empty Text.
Text fromPosixPath(const std::string& posixPath);

// The folder that holds the program file as a POSIX path ("/" for the root), or the empty
// string. Header-only: start-up and the system services both need it, in libraries of
// their own.
inline std::string programFolderPosixPath() {
  std::string buffer(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return std::string();
  buffer.resize(static_cast<std::size_t>(n));
  const std::size_t slash = buffer.rfind('/');
  if (slash == std::string::npos) return std::string();
  buffer.resize(slash == 0 ? 1 : slash);
  return buffer;
}

}  // namespace zemvo::platform
