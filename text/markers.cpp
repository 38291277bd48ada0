#include "text/markers.h"

namespace zemvo {

namespace {

// A marker cannot hold a double quote literally where callers write it, so "#引号" stands in.
constexpr const char* kQuoteToken = "#\xD2\xFD\xBA\xC5";  // #引号
constexpr const char* kQuote = "\"";

}  // namespace

Text textBetween(const Text& text, const Text& frontMarker, const Text& backMarker,
                 std::int32_t startPos, bool caseSensitive) {
  const Text front = replaceText(frontMarker, kQuoteToken, kQuote);
  const Text back = replaceText(backMarker, kQuoteToken, kQuote);
  const bool ignoreCase = !caseSensitive;

  std::int32_t p = findText(text, front, startPos, ignoreCase);
  if (p == -1) return Text::emptyString();
  p += textLength(front);  // the first byte after the front marker
  const std::int32_t q = findText(text, back, p, ignoreCase);
  if (q == -1) return Text::emptyString();
  return textMid(text, p, q - p);
}

Text textAfterColon(const Text& text) {
  const std::int32_t p = findText(text, ":");
  const Text rest = p == -1 ? Text() : textRight(text, textLength(text) - p);
  return trimBoth(rest);
}

}  // namespace zemvo
