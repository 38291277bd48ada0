// Putting a folder's entries on the disk (Linux side of the platform layer only): after a
// rename or a removal, so that the new name survives a power cut.
//
// Threads: any. Failure: false when the folder cannot be opened or synced.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/linux/descriptor.h"

namespace zemvo::platform {

// Syncs the folder that holds the POSIX path (its part before the last '/', the current
// folder without one).
inline bool syncFolderOf(const std::string& posix) {
  const std::size_t slash = posix.rfind('/');
  const std::string folder =
      slash == std::string::npos ? std::string(".") : posix.substr(0, slash == 0 ? 1 : slash);
  Descriptor descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return descriptor.get() >= 0 && ::fsync(descriptor.get()) == 0;
}

}  // namespace zemvo::platform
