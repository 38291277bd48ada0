// The rule for a release's name as the base name of the program file in the run directory:
// the updater downloads "<run directory>\<name>.exe" only for a name that passes, and the
// publisher's tool writes only such a name into a notice. Pure, any thread.
#pragma once

#include "text/text.h"

namespace zemvo {

enum class FileNameRules { posix, windows };

// Whether name, judged as the file system sees it (converted from code page 936), is one
// plain file name: every byte part of a valid code page 936 character; nothing below 0x20,
// no '\', '/' or ':'; not "." or ".."; short enough that the name with "(99).exe.part.ctl"
// after it (the longest file the download puts beside it) is one file name of at most 255
// (UTF-8 bytes on POSIX, UTF-16 units on Windows). Windows also refuses < > " | ? *, a
// trailing '.' or space, and the device names (CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9,
// CONIN$, CONOUT$; any case, with or without an extension). The empty name passes: its
// file is ".exe".
bool isPlainFileNameFor(const Text& name, FileNameRules rules);

// isPlainFileNameFor with the rules of the system the program runs on.
bool isPlainFileName(const Text& name);

}  // namespace zemvo
