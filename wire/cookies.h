// Cookie merging for the page request: folds the cookies a response set into the cookie text
// the caller sends with its next request.
//
// A cookie text is a list of name=value items separated by ";" on input and by "; " on
// output. An item's name is the text before its first '=', trimmed at both ends; an item
// without '=' is all name. Every comparison is exact, letter case included.
// Pure functions without state, safe from any thread; the caller owns every result. Only
// mergeCookies writes to its arguments. Nothing fails: empty inputs give empty results.
#pragma once

#include <cstdint>

#include "text/text.h"

namespace zemvo {

// Merges responseCookies into cookies: every response item in its order, then each request
// item whose name neither the response nor an earlier request item set; items whose value is
// "deleted" (exact case) are dropped, exact repeats are dropped, and the rest is joined by
// "; ". Both variables first lose every space (values included) and keep that form; cookies
// then receives the merged text, and a copy of it is returned.
Text mergeCookies(Text& cookies, Text& responseCookies);

// The name of one item: the trimmed text before its first '=', or the whole trimmed item.
Text cookieName(const Text& item);

// Whether the name of some item equals name; false for an empty list.
bool hasCookieNamed(const TextArray& items, const Text& name);

// The pieces of text between separators, first occurrences only, joined again by separator.
Text dedupeJoin(const Text& text, const Text& separator);

// The 1-based index of the first item equal to text, or -1.
std::int32_t findInTextArray(const TextArray& items, const Text& text);

}  // namespace zemvo
