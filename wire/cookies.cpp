#include "wire/cookies.h"

namespace zemvo {

Text mergeCookies(Text& cookies, Text& responseCookies) {
  cookies = removeSpaces(cookies);
  responseCookies = removeSpaces(responseCookies);

  const TextArray requestItems = splitText(cookies, ";");
  TextArray merged = splitText(responseCookies, ";");
  // Checked against the growing list: a name the response set, or an earlier request item
  // already brought in, keeps its first value.
  for (const Text& item : requestItems) {
    if (!hasCookieNamed(merged, cookieName(item))) arrayAppend(merged, item);
  }

  Text output;
  for (const Text& item : merged) {
    if (compareText(textRight(item, 8), "=deleted") != 0) output = concatText(output, item, "; ");
  }
  output = textLeft(output, textLength(output) - 2);
  output = dedupeJoin(output, "; ");

  cookies = output;
  return output;
}

Text cookieName(const Text& item) {
  const std::int32_t equals = findText(item, "=");
  if (equals == -1) return trimBoth(item);
  return trimBoth(textLeft(item, equals - 1));
}

bool hasCookieNamed(const TextArray& items, const Text& name) {
  for (const Text& item : items) {
    if (compareText(cookieName(item), name) == 0) return true;
  }
  return false;
}

Text dedupeJoin(const Text& text, const Text& separator) {
  TextArray seen;
  Text output;
  for (const Text& piece : splitText(text, separator)) {
    if (findInTextArray(seen, piece) == -1) {
      arrayAppend(seen, piece);
      output = concatText(output, piece, separator);
    }
  }
  return textLeft(output, textLength(output) - textLength(separator));
}

std::int32_t findInTextArray(const TextArray& items, const Text& text) {
  for (std::int32_t i = 1; i <= arraySize(items); ++i) {
    if (compareText(arrayElement(items, i), text) == 0) return i;
  }
  return -1;
}

}  // namespace zemvo
