// Versions as dotted decimal numbers ("1.10.2"): the one rule by which the release check
// orders a notice's version against the installed one, and by which the hand-over compares
// a program's signed version with the notice's.
//
// Pure functions over Texts: any thread, no state. A dotted number is one or more parts of
// ASCII digits, each part non-empty, separated by single dots, nothing else (no sign, no
// space, no letter). Parts compare as numbers of any length (leading zeros do not count),
// and a missing part is 0: "1.2" equals "1.2.0" and "01.2".
#pragma once

#include <optional>

#include "text/text.h"

namespace zemvo {

// Whether text is a dotted number.
bool isDottedVersion(const Text& text);

// -1, 0 or 1 as a is lower than, equal to or higher than b; nullopt when either is not a
// dotted number.
std::optional<int> compareDottedVersions(const Text& a, const Text& b);

// The same version: equal as dotted numbers where both are, else the same bytes.
bool sameVersion(const Text& a, const Text& b);

}  // namespace zemvo
