// The publisher's notice block, read back by the updater's own parser: every value given
// comes back unchanged, and every value that would come back otherwise is refused.
#include "tools/notice_block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check/release_notice.h"
#include "platform/codepage.h"
#include "platform/convert.h"

namespace zemvo::tools {
namespace {

Text cp936(const std::string& utf8) { return utf8ToCp936(Bytes(utf8)); }
std::string utf8(const Text& cp936) { return platform::cp936ToUtf8(cp936.view()); }

NoticeValues example() {
  return {"player2",
          "2.0.1",
          "0",
          "https://dl.example.com/player2.exe",
          "https://zemvo.example.com",
          notesWithBreaks("修复播放卡顿\n新增皮肤]\n")};
}

TEST(NoticeBlock, ReadsBackIntoExactlyTheSixFields) {
  NoticeValues odd = example();
  odd.name = "播放器 2";
  odd.version = " 2.0 ";
  odd.status = "1";
  odd.website = "a&amp;b <i>x</i>";
  odd.notes = notesWithBreaks("第一行\r\n[二]\r三</P><P>四\n\n");
  NoticeValues empty;
  for (const NoticeValues& v : {example(), odd, empty}) {
    const NoticeBlock block = buildNoticeBlock(v);
    ASSERT_TRUE(block.ok) << block.error;
    const ReleaseNotice read = parseReleaseNotice(utf8ToCp936(Bytes(block.html)));
    EXPECT_EQ(read.name, cp936(v.name));
    EXPECT_EQ(read.version, cp936(v.version));
    EXPECT_EQ(read.status, cp936(v.status));
    EXPECT_EQ(read.address, cp936(v.address));
    EXPECT_EQ(read.website, cp936(v.website));
    EXPECT_EQ(read.notes, cp936(v.notes));
  }
}

TEST(NoticeBlock, EachLineBreakOfTheNotesFileBecomesOneParagraphBreak) {
  EXPECT_EQ(notesWithBreaks("a\nb\r\nc\rd\n"), "a</p><p>b</p><p>c</p><p>d");
  EXPECT_EQ(notesWithBreaks("a\n\nb"), "a</p><p></p><p>b");
  EXPECT_EQ(notesWithBreaks("one line\r\n"), "one line");
  EXPECT_EQ(notesWithBreaks(""), "");
  // As the window shows them: CR LF for each break.
  EXPECT_EQ(notesForDisplay(cp936(notesWithBreaks("a\nb"))), Text("a\r\nb"));
}

// The lines of the notes are the window's: its paragraph breaks, and the line breaks that
// 标签7 breaks at (CR LF, LF, a lone CR); the lower-case "</p><p>" alone is a break.
TEST(NoticeBlock, NotesLinesAreTheLinesTheWindowShows) {
  struct Row {
    const char* notes;
    std::vector<std::string> lines;
  };
  const Row rows[] = {
      {"修复播放卡顿</p><p>新增皮肤]", {"修复播放卡顿", "新增皮肤]"}},
      {"", {""}},
      {"one", {"one"}},
      {"a</p><p></p><p>b", {"a", "", "b"}},
      {"a</p><p>", {"a", ""}},
      {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
      {"a\r", {"a", ""}},
      {"\r\n", {"", ""}},
      {"\n\r", {"", "", ""}},
      {"a</P><P>b</p><p style", {"a</P><P>b</p><p style"}},
  };
  for (const Row& r : rows) {
    std::vector<std::string> lines;
    for (const Text& line : notesLines(cp936(r.notes))) lines.push_back(utf8(line));
    EXPECT_EQ(lines, r.lines) << testing::PrintToString(std::string(r.notes));
  }
}

TEST(NoticeBlock, RefusesWhatTheUpdaterWouldCutOrChange) {
  struct Row {
    std::string NoticeValues::*field;
    std::string value;
    const char* named;  // the option the message names
  };
  const Row rows[] = {
      {&NoticeValues::name, "a]b", "--name"},
      {&NoticeValues::version, "2.0]", "--version"},
      {&NoticeValues::status, "]", "--status"},
      {&NoticeValues::address, "http://h/[x].exe", "--address"},
      {&NoticeValues::website, "w]", "--website"},
      {&NoticeValues::notes, "x</p><p style=\"a\">", "--notes"},
      {&NoticeValues::notes, "x</P><p STYLE", "--notes"},
      // A front marker inside a value would be found before the field's own.
      {&NoticeValues::name, "版本：[9", "--name"},
      {&NoticeValues::notes, "see 名称：[x", "--notes"},
      {&NoticeValues::website, std::string("a\0b", 3), "--website"},
      {&NoticeValues::version, "\xC0\xAF", "--version"},
      // No code page 936 form: it would come back as '?'.
      {&NoticeValues::notes, "emoji \xF0\x9F\x98\x80", "--notes"},
  };
  for (const Row& r : rows) {
    NoticeValues v = example();
    v.*r.field = r.value;
    const NoticeBlock block = buildNoticeBlock(v);
    EXPECT_FALSE(block.ok) << r.value;
    EXPECT_TRUE(block.html.empty());
    EXPECT_EQ(block.error.rfind(r.named, 0), 0u) << block.error;
  }
}

TEST(NoticeBlock, DescribesWhatTheUpdaterWouldDo) {
  const std::string page = buildNoticeBlock(example()).html;
  const std::string update = describeNotice(page, "2.0.0");
  EXPECT_NE(update.find("name: player2\n"), std::string::npos) << update;
  // The notes as the window shows them: a line for each paragraph break, under the first.
  EXPECT_NE(update.find("\nnotes: 修复播放卡顿\n       新增皮肤]\ndecision: "), std::string::npos)
      << update;
  EXPECT_NE(update.find("decision: update from 2.0.0 to 2.0.1, downloading "
                        "https://dl.example.com/player2.exe\n"),
            std::string::npos)
      << update;
  EXPECT_NE(describeNotice(page, "2.0.1").find("decision: nothing to do\n"), std::string::npos);
  NoticeValues suspended = example();
  suspended.status = "1";
  EXPECT_NE(describeNotice(buildNoticeBlock(suspended).html, "2.0.0").find("decision: suspended\n"),
            std::string::npos);
  // A page that is no notice (none, or a notice without its address) is no update, as in the
  // updater itself.
  NoticeValues noAddress = example();
  noAddress.address = "";
  for (const std::string& notNotice : {std::string(), buildNoticeBlock(noAddress).html}) {
    for (const char* installed : {"", "1.0"}) {
      EXPECT_NE(describeNotice(notNotice, installed)
                    .find("decision: nothing (not a release notice: no version or no address)\n"),
                std::string::npos)
          << installed;
    }
  }
}

// The name must be one the updater downloads: its own file name rule, for both systems.
TEST(NoticeBlock, RefusesANameTheUpdaterWouldNotDownload) {
  for (const std::string& name :
       {std::string("a/b"), std::string("a\\b"), std::string("c:d"), std::string("sub\u20AC/x"),
        std::string("sub\u20AC\\x"), std::string("x\u20AC:s"), std::string("a\nb"),
        std::string("a\x1b[2Jb"), std::string(300, 'a'), std::string(".."), std::string("CON"),
        std::string("aux.exe"), std::string("x."), std::string("x ")}) {
    NoticeValues values = example();
    values.name = name;
    const NoticeBlock block = buildNoticeBlock(values);
    EXPECT_FALSE(block.ok) << testing::PrintToString(name);
    EXPECT_NE(block.error.find("--name"), std::string::npos) << block.error;
  }
  for (const std::string name : {"\u64AD\u653E\u5668 2", "player.v2", "x\u20ACx"}) {
    NoticeValues values = example();
    values.name = name;
    EXPECT_TRUE(buildNoticeBlock(values).ok) << name << ": " << buildNoticeBlock(values).error;
  }
}

// A notice's values reach the terminal with their control characters escaped.
TEST(NoticeBlock, DescribesControlCharactersEscaped) {
  NoticeValues values = example();
  values.website =
      "a\x1b[31m\x07"
      "b\\c\x7f";
  values.address = "http://h/\x1b[2J";
  const NoticeBlock block = buildNoticeBlock(values);
  ASSERT_TRUE(block.ok) << block.error;
  const std::string shown = describeNotice(block.html, "2.0.0\x1b");
  EXPECT_NE(shown.find("website: a\\x1b[31m\\x07b\\\\c\\x7f\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("decision: update from 2.0.0\\x1b to 2.0.1, downloading "
                       "http://h/\\x1b[2J\n"),
            std::string::npos)
      << shown;
  for (const char c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(byte >= 0x20 || c == '\n') << static_cast<int>(byte);
  }
}

}  // namespace
}  // namespace zemvo::tools
