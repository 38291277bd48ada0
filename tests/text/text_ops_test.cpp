#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tests/text/text_reference.h"
#include "text/text.h"

namespace zemvo {
namespace {

using namespace std::string_view_literals;

Text T(std::string_view s) { return Text(s); }

std::vector<std::string> elements(const TextArray& a) {
  std::vector<std::string> out;
  for (std::int32_t i = 1; i <= arraySize(a); ++i) out.emplace_back(arrayElement(a, i).view());
  return out;
}

// ---- the two empty forms -----------------------------------------------------------------

TEST(TextForms, NullAndEmptyStringAreAlikeButDistinguishable) {
  const Text null;
  const Text emptyString = Text::emptyString();
  EXPECT_TRUE(null.isNull());
  EXPECT_EQ(null.c_str(), nullptr);
  EXPECT_FALSE(emptyString.isNull());
  ASSERT_NE(emptyString.c_str(), nullptr);
  EXPECT_STREQ(emptyString.c_str(), "");
  EXPECT_EQ(compareText(null, emptyString), 0);
  EXPECT_EQ(null, emptyString);
  EXPECT_TRUE(Text(static_cast<const char*>(nullptr)).isNull());
  EXPECT_FALSE(Text("").isNull());
  // A Text ends at its first NUL.
  EXPECT_EQ(Text("ab\0cd"sv).view(), "ab");
  EXPECT_EQ(Text::take(std::string("ab\0cd"sv)).view(), "ab");
  EXPECT_TRUE(Text::take(std::string("\0x"sv)).isNull());
}

TEST(TextForms, EmptyResultsAreTheNullFormExceptConcat) {
  const Text abc = "abc";
  const std::vector<std::pair<const char*, Text>> results = {
      {"textLeft", textLeft(abc, 0)},
      {"textRight", textRight(abc, -3)},
      {"textMid", textMid(abc, 4, 1)},
      {"toLowerCase", toLowerCase(Text::emptyString())},
      {"trimBoth", trimBoth(" \xA1\xA1 ")},
      {"removeSpaces", removeSpaces("  ")},
      {"replaceText", replaceText("aa", "a", "")},
      {"replaceText empty text", replaceText(Text::emptyString(), "a", "b")},
      {"charFromCode", charFromCode(0)},
      {"blankText", blankText(0)},
      {"toText", toText(Text::emptyString())},
      {"bytesToText", bytesToText(Bytes("\0a"sv))},
  };
  for (const auto& [name, result] : results) {
    EXPECT_TRUE(result.isNull()) << name;
  }
  const Text joined = concatText(Text(), Text::emptyString());
  EXPECT_FALSE(joined.isNull());
  EXPECT_TRUE(joined.empty());
  EXPECT_EQ(concatText("ab", Text(), std::string_view("c"), Text("d")).view(), "abcd");
}

TEST(TextCompare, OrdersByUnsignedBytesAndPrefix) {
  struct Case {
    std::string_view a, b;
    int expected;
  };
  const Case cases[] = {
      {"abc", "abc", 0}, {"abc", "abd", -1}, {"abd", "abc", 1}, {"ab", "abc", -1},
      {"abc", "ab", 1},  {"\x80", "a", 1},   {"a", "\xFF", -1}, {"", "a", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(compareText(T(c.a), T(c.b)), c.expected) << c.a;
}

// ---- searching ---------------------------------------------------------------------------

struct FindCase {
  std::string_view text, sub;
  std::int32_t startPos;
  bool ignoreCase;
  std::int32_t expected;
};

TEST(FindText, Table) {
  const FindCase cases[] = {
      // The empty sub is found at 1 whenever the region holds a byte.
      {"abc", "", 1, false, 1},
      {"abc", "", 2, false, 1},
      {"abc", "", 3, false, 1},
      {"abc", "", 4, false, -1},
      {"", "", 1, false, -1},
      // startPos: 1 or less is the whole text; past the end is nothing.
      {"abcabc", "c", 4, false, 6},
      {"abc", "c", 0, false, 3},
      {"abc", "a", -2147483647 - 1, false, 1},
      {"abc", "c", 3, false, 3},
      {"abc", "c", 4, false, -1},
      {"abc", "a", 2147483647, false, -1},
      {"abc", "abcd", 1, false, -1},
      // A second byte is never a character of its own: 81 5C holds a backslash byte.
      {"\x81\x5C", "\\", 1, false, -1},
      {"\x81\x5C\\", "\\", 1, false, 3},
      {"a\xB5\xB1\xC7\xB0", "\xB1\xC7", 1, false, -1},  // 当前: across the two characters
      {"a\xB5\xB1\xC7\xB0", "\xC7\xB0", 1, false, 4},
      // startPos is a byte offset; stepping begins there even inside a character.
      {"\x81\x5C\\", "\\", 2, false, 2},
      {"\x81\x41\x41", "A", 2, false, 2},
      // A lone first byte at the end can itself be found, and ends the search.
      {"ab\x81", "\x81", 1, false, 3},
      {"\x81\x81\x81", "\x81", 2, false, 2},
      {"\x81\x81\x81", "\x81", 3, false, 3},
      // Case folding, second bytes included.
      {"USER-AGENT: x", "User-Agent:", 1, true, 1},
      {"USER-AGENT: x", "User-Agent:", 1, false, -1},
      {"x\x81\x41", "\x81\x61", 1, true, 2},
      {"x\x81\x41", "\x81\x61", 1, false, -1},
      {"\x81"
       "a",
       "A", 1, true, -1},
      // Folding touches A-Z only, not the bytes beside them.
      {"{[", "[", 1, true, 2},
      {"@`", "`", 1, true, 2},
      {"a\xC3\xFB\xB3\xC6\xA3\xBA\x5B", "\xC3\xFB\xB3\xC6\xA3\xBA\x5B", 1, true, 2},  // 名称：[
  };
  for (const FindCase& c : cases) {
    EXPECT_EQ(findText(T(c.text), T(c.sub), c.startPos, c.ignoreCase), c.expected)
        << "text=" << c.text << " sub=" << c.sub << " startPos=" << c.startPos
        << " ignoreCase=" << c.ignoreCase;
  }
  EXPECT_EQ(findText("abc", "b"), 2);  // startPos omitted
}

TEST(FindTextFromEnd, Table) {
  const FindCase cases[] = {
      {"a:b:c", ":", 0, false, 4},
      {"abc", ":", 0, false, -1},
      {"aaa", "aa", 0, false, 2},
      {"abc", "", 0, false, 1},
      {"", "", 0, false, -1},
      {"ABC", "b", 0, false, -1},
      {"\\\x81\x5C", "\\", 0, false, 1},
      {"\x81\x5C\x81\x5C", "\x5C", 0, false, -1},
      {"\xB5\xB1\xB5\xB1\xB5", "\xB1\xB5", 0, false, -1},
      {"\xB5\xB1\xB5\xB1\xB5", "\xB5", 0, false, 5},
  };
  for (const FindCase& c : cases) {
    EXPECT_EQ(findTextFromEnd(T(c.text), T(c.sub)), c.expected)
        << "text=" << c.text << " sub=" << c.sub;
  }
}

// Inputs from a small alphabet that is dense in the troublesome bytes: first bytes, second
// bytes that are letters or a backslash, and the letters themselves in both cases.
std::string randomMixed(std::mt19937& rng, std::size_t maxLength) {
  static constexpr unsigned char kAlphabet[] = {'a',  'A',  'b',  'B',  '\\', ':',  ' ',
                                                0x81, 0x41, 0x61, 0xA1, 0xB5, 0xB1, 0xFE};
  std::uniform_int_distribution<std::size_t> lengthOf(0, maxLength);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 1);
  std::string s(lengthOf(rng), ' ');
  for (char& ch : s) ch = static_cast<char>(kAlphabet[pick(rng)]);
  return s;
}

TEST(FindText, AgreesWithCharacterSteppingReference) {
  std::mt19937 rng(936);
  std::uniform_int_distribution<std::int32_t> startOf(-1, 40);
  for (int round = 0; round < 20000; ++round) {
    // Mostly short texts, where the edges are dense; now and then long Chinese-heavy runs.
    const std::string text = randomMixed(rng, round % 50 == 0 ? 400 : 36);
    std::string sub = randomMixed(rng, 4);
    if (round % 3 == 0 && text.size() > 2) {
      // A sub cut out of the text, so that matches are common.
      const std::size_t from = rng() % text.size();
      sub = text.substr(from, 1 + rng() % 4);
    }
    const std::int32_t startPos = startOf(rng);
    for (bool ignoreCase : {false, true}) {
      ASSERT_EQ(findText(T(text), T(sub), startPos, ignoreCase),
                reference::find(text, sub, startPos, ignoreCase))
          << "text=" << testing::PrintToString(text) << " sub=" << testing::PrintToString(sub)
          << " startPos=" << startPos << " ignoreCase=" << ignoreCase;
    }
    ASSERT_EQ(findTextFromEnd(T(text), T(sub)), reference::find(text, sub, 1, false, true))
        << "text=" << testing::PrintToString(text) << " sub=" << testing::PrintToString(sub);
    ASSERT_EQ(replaceText(T(text), T(sub), "<>").view(), reference::replace(text, sub, "<>"))
        << "text=" << testing::PrintToString(text) << " sub=" << testing::PrintToString(sub);
    ASSERT_EQ(elements(splitText(T(text), T(sub))), reference::split(text, sub))
        << "text=" << testing::PrintToString(text) << " sub=" << testing::PrintToString(sub);
  }
}

// ---- cutting -----------------------------------------------------------------------------

TEST(TextCut, LeftRightMidCountPlainBytes) {
  const Text abc = "abc";
  EXPECT_EQ(textMid(abc, 3, 5).view(), "c");
  EXPECT_TRUE(textMid(abc, 4, 1).empty());
  EXPECT_TRUE(textMid(abc, 0, 2).empty());
  EXPECT_TRUE(textMid(abc, 2, 0).empty());
  EXPECT_EQ(textMid(abc, 2, 2147483647).view(), "bc");
  EXPECT_EQ(textMid(abc, 1, 1).view(), "a");
  EXPECT_EQ(textLeft(abc, 10).view(), "abc");
  EXPECT_EQ(textLeft(abc, 2).view(), "ab");
  EXPECT_TRUE(textRight(abc, 0).empty());
  EXPECT_EQ(textRight(abc, 2).view(), "bc");
  EXPECT_EQ(textRight(abc, 99).view(), "abc");
  // A two-byte character may be cut in half.
  EXPECT_EQ(textLeft("\xB5\xB1", 1).view(), "\xB5");
  EXPECT_EQ(textMid("\xB5\xB1x", 2, 1).view(), "\xB1");
  EXPECT_EQ(textLength("\xB5\xB1x"), 3);
  EXPECT_EQ(textLength(Text()), 0);
}

// ---- character-wise copies ---------------------------------------------------------------

TEST(TextCopies, LowerCaseTrimAndRemoveSpaces) {
  struct Case {
    Text (*op)(const Text&);
    const char* name;
    std::string_view in, expected;
  };
  const Case cases[] = {
      {toLowerCase, "toLowerCase", "AbC-Z@[", "abc-z@["},
      // Both bytes of a two-byte character stay, even a letter as the second byte.
      {toLowerCase, "toLowerCase", "\x81\x41Q", "\x81\x41q"},
      {toLowerCase, "toLowerCase", "A\x81", "a\x81"},
      // Tabs and line ends are not spaces.
      {trimBoth, "trimBoth", " \tA\xA1\xA1 ", "\tA"},
      {trimBoth, "trimBoth", "\xA1\xA1 a b \xA1\xA1", "a b"},
      {trimBoth, "trimBoth", "a\r\n", "a\r\n"},
      {trimBoth, "trimBoth", " a\xA1\xA2 ", "a\xA1\xA2"},
      // 81 A1 is a character, so the last A1 is a lone first byte, not half a space.
      {trimBoth, "trimBoth", "a\x81\xA1\xA1", "a\x81\xA1"},
      // A lone first byte at the end goes and the spaces before it stay.
      {trimBoth, "trimBoth", " a \x81", "a "},
      {trimBoth, "trimBoth", " a \xA1", "a "},
      {trimBoth, "trimBoth", " \xA1", ""},
      {removeSpaces, "removeSpaces",
       "a b\xA1\xA1"
       "c",
       "abc"},
      {removeSpaces, "removeSpaces", "\t a\xB5\xB1 ", "\ta\xB5\xB1"},
      {removeSpaces, "removeSpaces", "\x81\xA1\xA1", "\x81\xA1"},
      {removeSpaces, "removeSpaces", "ab\x81", "ab"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.op(T(c.in)).view(), c.expected)
        << c.name << "(" << testing::PrintToString(c.in) << ")";
  }
}

// The ASCII case rule of names: only A-Z fold; bytes of 0x80 or more, and the letters
// beyond ASCII that some code pages have there, never match a different byte.
TEST(AsciiCase, OnlyAsciiLettersFold) {
  struct Case {
    std::string_view a, b;
    bool equal, prefix;  // equalsIgnoringAsciiCase(a, b), startsWithIgnoringAsciiCase(a, b)
  };
  const Case cases[] = {
      {"Content-Type: x", "content-type:", false, true},
      {"USER-AGENT", "user-agent", true, true},
      {"[@`{", "[@`{", true, true},
      {"@", "`", false, false},  // 0x40 and 0x60 differ by the letter bit, but are no letters
      {"\xC1", "\xE1", false, false},
      {"Updata", "updatA", true, true},
      {"Upd", "Updata", false, false},
      {"", "", true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(equalsIgnoringAsciiCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(startsWithIgnoringAsciiCase(c.a, c.b), c.prefix) << c.a << " / " << c.b;
  }
  static_assert(asciiLower('Q') == 'q' && asciiLower('[') == '[' && asciiLower('\xD1') == '\xD1');
}

TEST(ReplaceText, Table) {
  struct Case {
    std::string_view text, sub, repl, expected;
  };
  const Case cases[] = {
      {"aaa", "aa", "b", "ba"},
      {"x</p><p>y", "</p><p>", "\r\n", "x\r\ny"},
      {"abc", "", "x", "abc"},
      {"", "a", "x", ""},
      {"abc", "b", "", "ac"},
      // repl is never searched again.
      {"aa", "a", "aa", "aaaa"},
      // Matches start at character starts only.
      {"\x81\x5C\\", "\\", "/", "\x81\x5C/"},
      // A lone first byte at the end goes when the scan reaches it...
      {"ab\x81", "b", "B", "aB"},
      // ...stays when sub is that byte...
      {"ab\x81", "\x81", "!", "ab!"},
      // ...and stays when a longer sub ends the scan before it.
      {"ab\x81", "bc", "x", "ab\x81"},
      {"k=#\xD2\xFD\xBA\xC5", "#\xD2\xFD\xBA\xC5", "\"", "k=\""},  // #引号
  };
  for (const Case& c : cases) {
    EXPECT_EQ(replaceText(T(c.text), T(c.sub), T(c.repl)).view(), c.expected)
        << testing::PrintToString(c.text) << " " << testing::PrintToString(c.sub);
  }
}

TEST(SplitText, Table) {
  struct Case {
    std::string_view text, delimiter;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"a,,b,", ",", {"a", "", "b"}},
      {",a", ",", {"", "a"}},
      {"", ",", {}},
      {",", ",", {""}},
      {"abc", "", {"abc"}},
      {"abc", ",", {"abc"}},
      {"HTTP/1.1 200 OK\r\nA: b\r\n\r\n", "\r\n", {"HTTP/1.1 200 OK", "A: b", ""}},
      {"a\x81,b", ",", {"a\x81,b"}},  // the comma is a second byte
      {"a,b\x81", ",", {"a", "b\x81"}},
      {"a::b", "::", {"a", "b"}},
  };
  for (const Case& c : cases) {
    const TextArray pieces = splitText(T(c.text), T(c.delimiter));
    EXPECT_EQ(elements(pieces), c.expected) << testing::PrintToString(c.text);
  }
}

// ---- numbers -----------------------------------------------------------------------------

TEST(TextToInt, Table) {
  struct Case {
    std::string_view text;
    std::int32_t expected;
  };
  const Case cases[] = {
      {"  -12ab", -12},
      {"\xA3\xB8\xA3\xB0", 80},          // ８０
      {"\xA1\xA1\xA3\xAD\xA3\xB7", -7},  // full-width space, －７
      {"\xA3\xAB"
       "5",
       5},  // ＋5
      {"", 0},
      {"abc", 0},
      {"-", 0},
      {"+-1", 0},
      {"\t\n\v\f\r 42", 42},
      {"2147483647", 2147483647},
      {"2147483648", -2147483647 - 1},
      {"-2147483648", -2147483647 - 1},
      {"4294967297", 1},
      {"99999999999", 1215752191},  // 99999999999 mod 2^32
      {"12\xA3\xB3", 123},          // digits may mix
      {"1 2", 1},
      {"\x81\x35"
       "1",
       0},  // a second byte that looks like a digit is no digit
  };
  for (const Case& c : cases) {
    EXPECT_EQ(textToInt(T(c.text)), c.expected) << testing::PrintToString(c.text);
  }
}

TEST(NumberText, ToTextAndBits) {
  EXPECT_EQ(toText(-5).view(), "-5");
  EXPECT_EQ(toText(0).view(), "0");
  EXPECT_EQ(toText(-2147483647 - 1).view(), "-2147483648");
  EXPECT_EQ(toText(2147483647).view(), "2147483647");
  EXPECT_EQ(toText(Text("abc")).view(), "abc");
  EXPECT_EQ(bitOr(0x0F00, 0x00F1), 0x0FF1);
  EXPECT_EQ(bitOr(-2147483647 - 1, 1), -2147483647);
  EXPECT_EQ(charFromCode(0x41).view(), "A");
  EXPECT_EQ(charFromCode(0x141).view(), "A");
  EXPECT_EQ(blankText(3).view(), "   ");
}

TEST(FloorToInt, Table) {
  struct Case {
    double x;
    std::int32_t expected;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {99.9999999999995, 100},
      {99.5, 99},
      {99.999999999, 99},
      {0.0, 0},
      {0.9999999999999, 1},
      {42.0, 42},
      {inf, 0},
      {-inf, 0},
      {std::nan(""), 0},
      {2147483648.0, -2147483647 - 1},  // the low 32 bits
      {4294967296.0 + 7.25, 7},
      {1e300, 0},
      {-3.5, -4},
      // Just above a negative whole number: its floor, not the integer part plus one.
      {-3.9999999999999, -4},
  };
  for (const Case& c : cases) EXPECT_EQ(floorToInt(c.x), c.expected) << c.x;
}

// ---- Bytes and arrays --------------------------------------------------------------------

TEST(BytesOps, ConversionsAndEquality) {
  EXPECT_EQ(bytesToText(Bytes("ab\0cd"sv)).view(), "ab");
  EXPECT_EQ(bytesToText(Bytes("abc"sv)).view(), "abc");
  EXPECT_TRUE(bytesToText(Bytes()).isNull());
  EXPECT_EQ(textToBytes("a\xB5\xB1").view(), "a\xB5\xB1");
  EXPECT_TRUE(textToBytes(Text::emptyString()).empty());
  EXPECT_TRUE(bytesEqual(Bytes(), Bytes(std::vector<unsigned char>())));
  EXPECT_FALSE(bytesEqual(Bytes("a"sv), Bytes("a\0"sv)));
  EXPECT_EQ(bytesLength(Bytes("a\0b"sv)), 3);
  EXPECT_EQ(bytesLeft(Bytes("abc"sv), 2).view(), "ab");
  EXPECT_EQ(bytesLeft(Bytes("abc"sv), 9).view(), "abc");
  EXPECT_TRUE(bytesLeft(Bytes("abc"sv), 0).empty());
  EXPECT_TRUE(bytesLeft(Bytes(), 3).empty());
  EXPECT_EQ(blankBytes(3).view(), "\0\0\0"sv);
  EXPECT_TRUE(blankBytes(-1).empty());
  const Bytes a("ab"sv), none, b("\0c"sv);
  EXPECT_EQ(concatBytes(a, none, b).view(), "ab\0c"sv);
  EXPECT_TRUE(concatBytes(none, none).empty());
}

TEST(TextArrayOps, AppendCopiesAndIndexesFromOne) {
  TextArray a;
  EXPECT_EQ(arraySize(a), 0);
  Text t = "x";
  arrayAppend(a, t);
  arrayAppend(a, Text());
  t = "changed";
  ASSERT_EQ(arraySize(a), 2);
  EXPECT_EQ(arrayElement(a, 1).view(), "x");
  EXPECT_TRUE(arrayElement(a, 2).empty());
}

}  // namespace
}  // namespace zemvo
