// The installation record: the INI file "my.q2y" in the "Zemvo" folder of the user's
// documents folder, which the player writes and this program only reads.
//
// Every function here may be called from any thread and touches no shared state. Nothing
// reports an error: what cannot be read is the empty Text.
#pragma once

#include "text/text.h"

namespace zemvo {

// What the record gives the updater.
struct InstallationRecord {
  Text configPath;        // full path of the record
  Text mainExeName;       // "Exe": process image name of the player
  Text installedVersion;  // "Ver": the installed version
};

// Reads "Exe" and "Ver" of section "Updata" from the record in the documents folder.
InstallationRecord readInstallationRecord();

// The user's documents folder with a trailing '\', or the empty Text.
Text documentsFolder();

// One value of an INI file, or the empty Text. Leading bytes of value 0x20 or less are
// skipped in each argument; when one of them is then empty the file is not read.
Text readIniValue(const Text& file, const Text& section, const Text& key);

}  // namespace zemvo
