// What the updater needs from the operating system's shell and profile services: the
// user's documents folder, one value of an INI file, the folder of the program file, and a
// tool's command line in UTF-8.
//
// Paths cross this seam in the Windows form, as code page 936 Texts with '\' separators; a
// doubled separator reads as one. Windows takes them from and gives them to the wide API
// (SHGetFolderPathW, GetPrivateProfileStringW, GetModuleFileNameW), converted exactly: a
// folder that code page 936 cannot name gives the empty Text, never another folder. On Linux the
// layer turns them into POSIX UTF-8 paths and back. Every call may come from any thread and keeps
// no state. Files are only read: none is created, changed or deleted. Failure gives the empty Text.
#pragma once

#include <string>
#include <vector>

#include "text/text.h"

namespace zemvo::platform {

// The user's documents folder as the system names it (no separator is added), or the
// empty Text (also for a folder that code page 936 cannot name). A missing folder is not
// created.
Text documentsFolderPath();

// The value of key in section of the INI file, as GetPrivateProfileStringA gives it with a
// 10240-byte buffer and no default on a system whose ANSI code page is 936 (Windows reads it
// with GetPrivateProfileStringW and gives an ANSI file's bytes back unchanged): section and key
// names match without regard to ASCII case, the first match wins, the value is trimmed, one pair of
// enclosing quotes (single or double) is dropped, at most 10239 bytes are kept, and lines that
// begin with ';' are comments. A file that begins with the UTF-16 little-endian byte order mark is
// read as UTF-16 and its values given in code page 936. A missing file, section or key gives the
// empty Text. Null arguments give the empty Text. On Linux only a regular file (or a link to one)
// of at most 1 MiB is read; anything else (a FIFO, a directory, a device, a larger file)
// counts as a missing file, and the call never waits for a writer.
Text readProfileString(const Text& file, const Text& section, const Text& key);

// The folder that holds the program file, without a trailing separator ("C:" for a drive
// root; on Linux "\" for "/"), ready to be joined with '\' and a file name; or the
// empty Text, also when code page 936 cannot name the folder (start-up then ends fatally).
Text programFolder();

// A path in the Windows form as people read it on this system, for a line on standard
// error: Windows gives it as it is; Linux as the POSIX path in UTF-8 ('/' separators).
std::string pathForPeople(const Text& path);

// Whether the standard error stream is a terminal (a console on Windows), for tools that
// redraw a progress line there.
bool standardErrorIsTerminal();

// The program's arguments (argv[0] first) in UTF-8, for the tools and the updater's options. Linux:
// argv as it came (the locale's bytes, UTF-8 on the systems the tools run on). Windows: the wide
// command line (GetCommandLineW, split by CommandLineToArgvW) converted to UTF-8, since argv holds
// the ANSI code page and loses what it cannot show; when the wide line cannot be had, argv.
std::vector<std::string> commandLineArguments(int argc, const char* const* argv);

}  // namespace zemvo::platform
