// Where the lines of a wrapped label's text end, as both windows draw them: a LF, a CR LF
// and a CR that no LF follows each end a line (pango's paragraph separators, DrawTextW's
// line breaks). One rule for the windows' cut of what can show and for the publisher's
// tool, which prints the notes line by line as the window shows them.
//
// Pure templates over any string of char or char16_t (code page 936, UTF-8 or UTF-16: the
// two break characters are single units in all of them).
#pragma once

#include <cstddef>

namespace zemvo {

// Whether a line ends at text[i]: at a LF (alone or after a CR) and at a CR that no LF
// follows.
template <typename String>
bool endsLine(const String& text, std::size_t i) {
  return text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'));
}

// Where the line that ends at text[i] stops: before the CR of a CR LF, otherwise at i.
template <typename String>
std::size_t lineEnd(const String& text, std::size_t i) {
  return text[i] == '\n' && i > 0 && text[i - 1] == '\r' ? i - 1 : i;
}

}  // namespace zemvo
