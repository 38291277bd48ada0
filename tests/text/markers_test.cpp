#include "text/markers.h"

#include <gtest/gtest.h>

#include <string_view>

namespace zemvo {
namespace {

// 名称：[ in code page 936: C3 FB B3 C6 A3 BA 5B.
#define NAME_MARKER "\xC3\xFB\xB3\xC6\xA3\xBA["

TEST(TextBetween, WorkedTable) {
  struct Case {
    std::string_view text, front, back, expected;
  };
  const Case cases[] = {
      {NAME_MARKER "abc]", NAME_MARKER, "]", "abc"},  // front marker at the very start
      {"x" NAME_MARKER "abc]y", NAME_MARKER, "]", "abc"},
      {"x" NAME_MARKER, NAME_MARKER, "]", ""},        // front marker at the very end
      {NAME_MARKER "]", NAME_MARKER, "]", ""},        // markers adjacent
      {"]" NAME_MARKER "abc", NAME_MARKER, "]", ""},  // back marker only before the front
      {"xaba", "ab", "ba", ""},                       // 'ba' overlaps the front marker
      {"a=#v#", "=#", "#", "v"},                      // the '#' inside the front marker is not used
      {"k=\"v\"", "k=#\xD2\xFD\xBA\xC5", "#\xD2\xFD\xBA\xC5", "v"},  // #引号 is a double quote
      {"A1</P><P STYLE", "A", "</p><p style", "1"},  // both markers ignore ASCII case
      {"no markers", NAME_MARKER, "]", ""},
      // Only the first front marker counts, even when no back marker follows it.
      {"[a[b]", "[", "]", "a[b"},
      {"Status: 200\r\nStatus: 404\r\n", "status: ", "\r\n", "200"},
      // Markers step by character: the ']' here is the second byte of 81 5D.
      {"[a\x81]b]", "[", "]", "a\x81]b"},
      {"", "[", "]", ""},
  };
  for (const Case& c : cases) {
    const Text result = textBetween(Text(c.text), Text(c.front), Text(c.back));
    EXPECT_EQ(result.view(), c.expected) << testing::PrintToString(c.text);
  }
}

TEST(TextBetween, NotFoundGivesTheEmptyStringForm) {
  EXPECT_FALSE(textBetween("abc", "x", "c").isNull());
  EXPECT_FALSE(textBetween("abc", "a", "x").isNull());
  EXPECT_TRUE(textBetween("abc", "a", "b").empty());
}

TEST(TextBetween, StartPosAndCaseSensitivity) {
  const Text text = "<a>1</a><A>2</A>";
  EXPECT_EQ(textBetween(text, "<a>", "</a>", 2).view(), "2");
  EXPECT_EQ(textBetween(text, "<A>", "</A>", 0, true).view(), "2");
  EXPECT_EQ(textBetween(text, "<A>", "</a>", 0, true).view(), "");
  EXPECT_EQ(textBetween(text, "<a>", "</a>", 100).view(), "");
}

TEST(TextAfterColon, Table) {
  struct Case {
    std::string_view text, expected;
  };
  const Case cases[] = {
      {"Location: /a/b:8/c", "/a/b:8/c"},  // the first colon counts, later ones stay
      {"Location:", ""},
      {"no colon", ""},
      {"", ""},
      {" a : b ", "b"},
      {"X:\tv", "\tv"},
      {"X:\xA1\xA1v\xA1\xA1", "v"},
      {"A\xA3\xBA"
       "b",
       ""},  // the full-width colon does not count
      {"A\xA3\xBA"
       "b: c",
       "c"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(textAfterColon(Text(c.text)).view(), c.expected) << testing::PrintToString(c.text);
  }
}

}  // namespace
}  // namespace zemvo
