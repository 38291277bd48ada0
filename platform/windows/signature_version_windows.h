// The version a signed Windows program names: its version resource (RT_VERSION), which lies
// in the image that the Authenticode digest covers. Windows side of the platform layer only.
#pragma once

#include <windows.h>

#include <cstdint>

#include "text/text.h"

namespace zemvo::platform::signature {

// The ProductVersion string of the version resource's first string table that has one, else
// the fixed product version ("a.b.c.d"); the empty Text when the program has no version
// resource, or names its version other than in printable ASCII of at most
// kLongestSignedVersion characters. Read from file (size bytes) by positioned reads; the
// resource must lie in a section, before the certificate table.
Text signedProgramVersion(HANDLE file, std::uint64_t size);

}  // namespace zemvo::platform::signature
