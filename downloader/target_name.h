// Target naming: where a download goes when its target file already exists, and the names
// of the files beside it.
//
// Paths are code page 936 Texts in the Windows form; '\' and '/' both separate folders, and
// both are found by stepping over two-byte characters (a trail byte may be 0x5C).
// Pure functions, any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "text/text.h"

namespace zemvo::downloader {

// path with "(n)" before the extension of its last name (from that name's last dot):
// "C:\d\a.exe", 1 gives "C:\d\a(1).exe"; a name without a dot gets "(n)" at its end.
Text numberedName(const Text& path, std::int32_t n);

// The first of numberedName(path, 1..99) for which taken() is false; nothing when all 99
// are taken.
std::optional<Text> firstFreeName(const Text& path, const std::function<bool(const Text&)>& taken);

// The folder part of path, without its last separator ("" for a bare name; "C:\" and "/"
// keep theirs).
Text folderOf(const Text& path);

// The temporary file beside the target, and its control file.
Text partialName(const Text& target);
Text controlName(const Text& target);

// Every file the task creates stays under this length, the classic Windows path limit.
constexpr std::int32_t kMaxPathBytes = 260;

}  // namespace zemvo::downloader
