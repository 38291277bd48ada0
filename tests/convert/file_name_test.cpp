// The rule for a release's file name, judged as the file system sees the name after the
// code page 936 conversion; the same table on both targets, with the rules of both.
#include "platform/file_name.h"

#include <gtest/gtest.h>

#include <string>

#include "text/path_characters.h"

using zemvo::FileNameRules;
using zemvo::isPlainFileNameFor;
using zemvo::Text;

namespace {

struct Row {
  std::string name;
  bool posix;    // plain under the POSIX rules
  bool windows;  // plain under the Windows rules
};

const Row kRows[] = {
    {"player2", true, true},
    {"", true, true},  // the file ".exe"
    {"player.v2", true, true},
    {"New Player", true, true},
    {"\xB2\xA5\xB7\xC5\xC6\xF7", true, true},  // 播放器
    // 0x95 0x5C is one character whose second byte is the byte of '\'.
    {"\x95\x5C", true, true},
    {"\x80", true, true},  // the euro sign alone
    {"..\\x", false, false},
    {"a/b", false, false},
    {"c:d", false, false},
    {"\\", false, false},
    {"\x95\x5C\\", false, false},
    // 0x80 is one character for the conversion: the separator after it is one.
    {"sub\x80/x", false, false},
    {"sub\x80\\x", false, false},
    {"x\x80:s", false, false},
    // A lead byte without its trail byte, or before a byte that cannot follow it.
    {"x\x81", false, false},
    {"x\x81/", false, false},
    {"x\x81:s", false, false},
    {".", false, false},
    {"..", false, false},
    {"...", true, false},  // a trailing dot: Windows drops it
    {".hidden", true, true},
    {"a\nb", false, false},
    {"a\tb", false, false},
    {"a\x1F", false, false},
    {"a ", true, false},
    {"a.", true, false},
    {"a?", true, false},
    {"a*b", true, false},
    {"a|b", true, false},
    {"a\"b", true, false},
    {"<a>", true, false},
    {"CON", true, false},
    {"con", true, false},
    {"aux", true, false},
    {"Nul.txt", true, false},
    {"COM1", true, false},
    {"com9.exe", true, false},
    {"LPT1", true, false},
    {"CONIN$", true, false},
    {"conout$", true, false},
    {"COM1 .x", true, false},
    {"COM\xA3\xB1", true, true},  // COM and a full-width digit: no device
    {"COM10", true, true},
    {"CONSOLE", true, true},
    {"prn1", true, true},
    {std::string(238, 'a'), true, true},
    {std::string(239, 'a'), false, false},
    {std::string(300, 'a'), false, false},
    // 119 two-byte characters are 238 bytes here, 357 in UTF-8, 119 UTF-16 units.
    {[] {
       std::string s;
       for (int i = 0; i < 119; ++i) s += "\xB2\xA5";
       return s;
     }(),
     false, true},
};

TEST(FileName, IsJudgedAsTheFileSystemSeesIt) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(testing::PrintToString(row.name));
    EXPECT_EQ(isPlainFileNameFor(Text(row.name.c_str()), FileNameRules::posix), row.posix);
    EXPECT_EQ(isPlainFileNameFor(Text(row.name.c_str()), FileNameRules::windows), row.windows);
#ifdef _WIN32
    EXPECT_EQ(zemvo::isPlainFileName(Text(row.name.c_str())), row.windows);
#else
    EXPECT_EQ(zemvo::isPlainFileName(Text(row.name.c_str())), row.posix);
#endif
  }
  EXPECT_TRUE(zemvo::isPlainFileName(Text()));
}

TEST(FileName, PathCharactersPairOnlyALeadByteWithATrailByte) {
  struct Case {
    const char* bytes;
    std::size_t length;
  } cases[] = {
      {"\x80/", 1},    {"\xFF/", 1},    {"\x81/", 1},    {"\x81:", 1}, {"\x81\x7F", 1},
      {"\x95\x5C", 2}, {"\x81\x40", 2}, {"\xFE\xFE", 2}, {"\x81", 1},  {"a", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zemvo::pathCharacterLength(c.bytes, 0), c.length)
        << testing::PrintToString(std::string(c.bytes));
  }
}

}  // namespace
