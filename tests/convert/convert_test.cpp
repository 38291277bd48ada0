// UTF-8 to code page 936. The same tables run on Linux (ICU) and on Windows (under Wine, the
// system's own MultiByteToWideChar and WideCharToMultiByte), so each platform checks the
// other. Only results that Windows' tables define are here: no character whose result would
// depend on a best-fit mapping.
#include "platform/convert.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/codepage.h"

namespace zemvo {
namespace {

// "E4 B8 AD" -> the three bytes; also plain text between quotes: "'ab' 00 'cd'".
std::string bytesOf(std::string_view notation) {
  std::string out;
  for (std::size_t i = 0; i < notation.size();) {
    if (notation[i] == ' ') {
      ++i;
    } else if (notation[i] == '\'') {
      const std::size_t end = notation.find('\'', i + 1);
      out.append(notation.substr(i + 1, end - i - 1));
      i = end + 1;
    } else {
      out.push_back(static_cast<char>(std::stoi(std::string(notation.substr(i, 2)), nullptr, 16)));
      i += 2;
    }
  }
  return out;
}

std::string hexOf(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

struct Case {
  const char* what;
  const char* input;     // bytesOf form
  const char* expected;  // bytesOf form
};

// Each case through convert: the expected bytes, and an empty result in the null form.
template <std::size_t N>
void expectTextResults(const Case (&cases)[N], Text (*convert)(const Bytes&)) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Text result = convert(Bytes(bytesOf(c.input)));
    EXPECT_EQ(hexOf(result.view()), hexOf(bytesOf(c.expected)));
    EXPECT_EQ(result.isNull(), result.empty()) << "an empty result is the null Text";
  }
}

TEST(Utf8ToCp936, ConvertsLikeWindows) {
  const Case cases[] = {
      {"empty input", "", ""},
      {"ASCII letters", "'Zemvo 2.1.0 <a href=\"x\">'", "'Zemvo 2.1.0 <a href=\"x\">'"},
      {"control characters", "01 09 0A 0D 1F 7F", "01 09 0A 0D 1F 7F"},
      {"two Chinese characters", "E4 B8 AD E6 96 87", "D6 D0 CE C4"},
      {"mixed", "'v' E7 89 88 E6 9C AC 'v2'", "'v' B0 E6 B1 BE 'v2'"},
      {"full-width colon", "E5 BD 93 E5 89 8D EF BC 9A", "B5 B1 C7 B0 A3 BA"},
      {"euro sign is 0x80", "E2 82 AC '5'", "80 '5'"},
      {"precomposed e acute", "C3 A9", "A8 A6"},
      {"e + combining acute composes", "'e' CC 81", "A8 A6"},
      {"a + combining grave composes", "'a' CC 80 'b'", "A8 A4 'b'"},
      {"private use area", "EE 80 80", "AA A1"},
      {"byte-order mark stays", "EF BB BF 'x'", "'?x'"},
      {"replacement character", "EF BF BD", "'?'"},
      {"Thai letter has no form", "E0 B8 81", "'?'"},
      {"astral character: one mark per unit", "F0 9F 98 80 'x'", "'??x'"},
      {"lone C3 at the end", "'ab' C3", "'ab?'"},
      {"lone C3 in the middle", "'a' C3 'b'", "'a?b'"},
      {"three-byte sequence cut short", "'a' E4 B8", "'a?'"},
      {"cut short before ASCII", "E4 B8 'x'", "'?x'"},
      {"stray continuation byte", "'a' 80 'b'", "'a?b'"},
      {"NUL ends the text", "'ab' 00 'cd'", "'ab'"},
      {"leading NUL", "00 'ab'", ""},
  };
  expectTextResults(cases, utf8ToCp936);
}

TEST(Utf8ToCp936, StopsAtTheGivenCount) {
  // The buffer goes on past the count: the cut "E4 B8" is one invalid sequence, and the
  // "AD 'z'" after it is never read.
  const std::string buffer = bytesOf("'ab' E4 B8 AD 'z'");
  const Bytes prefix(reinterpret_cast<const unsigned char*>(buffer.data()), 4);
  EXPECT_EQ(utf8ToCp936(prefix).view(), "ab?");
}

TEST(Utf8ToCp936, ConvertsALongPageWithoutTerminatorCompletely) {
  // About 1 MB of mixed text that ends in a Chinese character, in a buffer of exactly its
  // size (no terminator; a read past it shows under AddressSanitizer).
  const std::string unitIn = bytesOf("'<p>version ' E7 89 88 E6 9C AC ' 2.0</p>' 0A");
  const std::string unitOut = bytesOf("'<p>version ' B0 E6 B1 BE ' 2.0</p>' 0A");
  std::string in, out;
  for (int i = 0; i < 40000; ++i) {
    in += unitIn;
    out += unitOut;
  }
  in += bytesOf("E6 96 87");
  out += bytesOf("CE C4");
  const Text result = utf8ToCp936(Bytes(std::vector<unsigned char>(in.begin(), in.end())));
  ASSERT_EQ(result.length(), static_cast<std::int32_t>(out.size()));
  EXPECT_TRUE(result.view() == out);
}

// Any thread may convert at any time: nothing is shared between calls (run under TSan).
TEST(Utf8ToCp936, ConvertsOnSeveralThreadsAtOnce) {
  const Bytes page(bytesOf("'v' E7 89 88 E6 9C AC 'e' CC 81 F0 9F 98 80 E2 82 AC"));
  const std::string expected = bytesOf("'v' B0 E6 B1 BE A8 A6 3F 3F 80");
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (std::size_t t = 0; t < mismatches.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) mismatches[t] += utf8ToCp936(page).view() != expected;
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int m : mismatches) EXPECT_EQ(m, 0);
}

TEST(Utf8ToWide, GivesLittleEndianUnitsWithoutTerminator) {
  const Case cases[] = {
      {"empty input", "", ""},
      {"ASCII", "'Az'", "41 00 7A 00"},
      {"Chinese", "E4 B8 AD", "2D 4E"},
      {"astral character as a surrogate pair", "F0 9F 98 80", "3D D8 00 DE"},
      {"NUL is kept", "'a' 00 'b'", "61 00 00 00 62 00"},
      {"byte-order mark is kept", "EF BB BF", "FF FE"},
      {"invalid byte becomes U+FFFD", "C3", "FD FF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(hexOf(utf8ToWide(Bytes(bytesOf(c.input))).view()), hexOf(bytesOf(c.expected)));
  }
}

TEST(WideToCp936, ConvertsCountedUnits) {
  const Case cases[] = {
      {"empty input", "", ""},
      {"one byte is no unit", "41", ""},
      {"odd last byte is not converted", "2D 4E 87", "D6 D0"},
      {"two units", "2D 4E 87 65", "D6 D0 CE C4"},
      {"NUL unit ends the text", "61 00 00 00 62 00", "'a'"},
      {"unpaired surrogate", "61 00 00 D8 62 00", "'a?b'"},
      {"base + nonspacing mark", "65 00 01 03", "A8 A6"},
      {"o + macron", "6F 00 04 03", "A8 AD"},
      {"Cyrillic I + breve", "18 04 06 03", "A7 AB"},
      {"only one mark is composed", "65 00 01 03 01 03", "A8 A6 '?'"},
      {"u + diaeresis + acute composes the first", "75 00 08 03 01 03", "A8 B9 '?'"},
      {"composite without a form stays apart", "B1 03 01 03", "A6 C1 '?'"},
      {"composite of two unmapped stays apart", "28 09 3C 09", "3F 3F"},
      {"mark without a base", "01 03", "'?'"},
  };
  expectTextResults(cases, wideToCp936);
}

TEST(Cp936ToUtf8, GivesDisplayText) {
  const Case cases[] = {
      {"empty", "", ""},
      {"ASCII", "'run.exe'", "'run.exe'"},
      {"Chinese", "D6 D0 CE C4", "E4 B8 AD E6 96 87"},
      {"euro sign", "80", "E2 82 AC"},
      {"private use area", "AA A1", "EE 80 80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(hexOf(platform::cp936ToUtf8(bytesOf(c.input))), hexOf(bytesOf(c.expected)));
  }
  EXPECT_EQ(platform::cp936ToUtf16(bytesOf("'a' D6 D0")), std::u16string(u"a\u4E2D"));
}

// Every two-byte character of code page 936 comes back unchanged from UTF-8.
TEST(Cp936ToUtf8, EveryTwoByteCharacterRoundTrips) {
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      const std::string cp936{static_cast<char>(lead), static_cast<char>(trail)};
      const std::u16string wide = platform::cp936ToUtf16(cp936);
      ASSERT_EQ(wide.size(), 1u) << hexOf(cp936);
      const std::string utf8 = platform::cp936ToUtf8(cp936);
      EXPECT_EQ(hexOf(utf8ToCp936(Bytes(utf8)).view()), hexOf(cp936));
    }
  }
}

// Names that cross to and from the system (paths, program names, a tool's arguments) are
// kept exactly or refused: never composed, never a lookalike, never '?'.
TEST(ExactNames, AreKeptOrRefusedNeverReplaced) {
  struct NameCase {
    const char* what;
    const char* utf8;   // bytesOf form
    const char* cp936;  // bytesOf form; null: refused
  };
  const NameCase cases[] = {
      {"empty", "", ""},
      {"ASCII with a space", "'run dir'", "'run dir'"},
      {"e acute has a form", "'run d' C3 A9", "'run d' A8 A6"},
      {"Chinese", "E8 BF 90 E8 A1 8C", "D4 CB D0 D0"},
      {"euro sign", "E2 82 AC", "80"},
      {"private use area", "EE 80 80", "AA A1"},
      {"Hangul has no form", "'a' ED 95 9C", nullptr},
      {"Thai has no form", "E0 B8 81", nullptr},
      {"a best-fit character stays refused", "C3 80", nullptr},
      {"e + acute is not composed", "65 CC 81", nullptr},
      {"outside the BMP", "F0 9F 98 80", nullptr},
      {"invalid UTF-8", "'a' FF", nullptr},
      {"the replacement character itself", "EF BF BD", nullptr},
      {"NUL inside", "'a' 00 'b'", nullptr},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<Text> text = utf8ToCp936Exactly(bytesOf(c.utf8));
    ASSERT_EQ(text.has_value(), c.cp936 != nullptr) << (text ? hexOf(text->view()) : "refused");
    if (!text) continue;
    EXPECT_EQ(hexOf(text->view()), hexOf(bytesOf(c.cp936)));
    // And back to the system's form, unchanged.
    const std::optional<std::u16string> units = platform::cp936ToUtf16Exactly(text->view());
    ASSERT_TRUE(units.has_value());
    EXPECT_EQ(*units, platform::utf8ToUtf16(bytesOf(c.utf8)));
  }
}

TEST(ExactNames, RefuseCodePage936BytesWithoutAMeaning) {
  EXPECT_FALSE(platform::cp936ToUtf16Exactly(bytesOf("'a' 81")).has_value()) << "lone lead byte";
  EXPECT_FALSE(platform::cp936ToUtf16Exactly(bytesOf("81 20")).has_value()) << "no trail byte";
  EXPECT_FALSE(platform::cp936ToUtf16Exactly(bytesOf("81 7F")).has_value())
      << "0x7F trails nothing";
  EXPECT_EQ(platform::cp936ToUtf16Exactly(bytesOf("'a' D6 D0")), std::u16string(u"a\u4E2D"));
  EXPECT_FALSE(platform::utf16ToCp936Exactly(u"\xD800").has_value()) << "unpaired surrogate";
}

}  // namespace
}  // namespace zemvo
