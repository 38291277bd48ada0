// Windows-form paths (code page 936, '\' separators) and POSIX UTF-8 paths, for the Linux
// side of the platform layer. Pure functions, any thread.
#pragma once

#include <string>

#include "text/text.h"

namespace zemvo::platform {

// Every '\' (stepping over two-byte characters) becomes '/', runs of separators become one,
// and the bytes are converted to UTF-8.
std::string toPosixPath(const Text& windowsPath);

// The reverse: UTF-8 to code page 936, '/' to '\'. The empty string gives the empty Text.
Text fromPosixPath(const std::string& posixPath);

}  // namespace zemvo::platform
