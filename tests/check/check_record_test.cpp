// The installation record: INI values (one table for both targets; on Windows the system's
// GetPrivateProfileStringA answers, on Linux our own reader), the documents folder, and the
// window's created event reading the record and starting the worker.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#ifndef _WIN32
#include <sys/stat.h>
#endif
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/main_window_events.h"
#include "check/installation_record.h"
#include "platform/thread.h"
#include "state/settings.h"
#include "state/state.h"
#include "tests/support/fake_window.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/wait.h"

namespace zemvo {
namespace {

namespace fs = std::filesystem;

// The program's folder for its files, removed when the program ends.
const fs::path& scratchFolder() {
  static const testing::ScratchFolder folder("zemvo-check");
  return folder.path();
}

// The worker that the created event started fetches the notice; it is stopped (as the
// window's close does) and waited for, so that no request outlives the case.
void endWorker() { ASSERT_TRUE(testing::stopAndWaitForEnd(updaterState.checkThread)); }

void writeFile(const fs::path& path, const std::string& contents) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << contents;
}

struct IniCase {
  const char* name;
  std::string contents;
  const char* section;
  const char* key;
  std::string expected;
};

void PrintTo(const IniCase& c, std::ostream* os) { *os << c.name; }

class IniValue : public ::testing::TestWithParam<IniCase> {};

const std::string kRecord = "[Updata]\r\nExe=player.exe\r\nVer=2.0.0\r\n";

// An ASCII text as a UTF-16 little-endian file with its byte order mark, as Windows writes
// a Unicode profile.
std::string utf16File(const std::string& ascii) {
  std::string bytes = "\xFF\xFE";
  for (char c : ascii) {
    bytes += c;
    bytes += '\0';
  }
  return bytes;
}

TEST_P(IniValue, GivesWhatTheProfileReaderGives) {
  const IniCase& c = GetParam();
  // A file of its own per case: the system may cache a profile by name.
  const fs::path file = scratchFolder() / (std::string(c.name) + ".ini");
  writeFile(file, c.contents);
  EXPECT_EQ(std::string(readIniValue(Text(file.string().c_str()), c.section, c.key).view()),
            c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Record, IniValue,
    ::testing::Values(
        IniCase{"exe", kRecord, "Updata", "Exe", "player.exe"},
        IniCase{"ver", kRecord, "Updata", "Ver", "2.0.0"},
        IniCase{"double_quotes", "[Updata]\r\nVer=\"2.0.0\"\r\n", "Updata", "Ver", "2.0.0"},
        IniCase{"single_quotes", "[Updata]\r\nVer='2.0.0'\r\n", "Updata", "Ver", "2.0.0"},
        IniCase{"inner_spaces_kept", "[Updata]\r\nVer=\" 2.0 \"\r\n", "Updata", "Ver", " 2.0 "},
        IniCase{"one_quote_kept", "[Updata]\r\nVer=\"2.0.0\r\n", "Updata", "Ver", "\"2.0.0"},
        IniCase{"unlike_quotes_kept", "[Updata]\r\nVer=\"2.0.0'\r\n", "Updata", "Ver", "\"2.0.0'"},
        IniCase{"other_section", "[Update]\r\nExe=player.exe\r\nVer=2.0.0\r\n", "Updata", "Ver",
                ""},
        IniCase{"missing_key", kRecord, "Updata", "Name", ""},
        IniCase{"empty_value", "[Updata]\r\nVer=\r\n", "Updata", "Ver", ""},
        IniCase{"trimmed", "[Updata]\r\n  Ver  =   2.0.0  \t\r\n", "Updata", "Ver", "2.0.0"},
        IniCase{"names_ignore_case", "[UPDATA]\r\nvER=3.1\r\n", "Updata", "Ver", "3.1"},
        IniCase{"comment_line", "[Updata]\r\n;Ver=9.9\r\nVer=2.0.0\r\n", "Updata", "Ver", "2.0.0"},
        IniCase{"first_key_wins", "[Updata]\r\nVer=1.0\r\nVer=2.0\r\n", "Updata", "Ver", "1.0"},
        IniCase{"later_section_after_other", "[Other]\r\nVer=1.0\r\n[Updata]\r\nVer=2.0\r\n",
                "Updata", "Ver", "2.0"},
        IniCase{"spaced_section_name", "[ Updata ]\r\nVer=2.0\r\n", "Updata", "Ver", "2.0"},
        IniCase{"key_without_equals", "[Updata]\r\nVer\r\nVer=2.0\r\n", "Updata", "Ver", ""},
        IniCase{"second_section_of_the_name",
                "[Updata]\r\nExe=a.exe\r\n[Other]\r\nX=1\r\n[Updata]\r\nVer=2.0\r\n", "Updata",
                "Ver", ""},
        IniCase{"value_with_equals", "[Updata]\r\nVer=a=b\r\n", "Updata", "Ver", "a=b"},
        IniCase{"lf_lines", "[Updata]\nExe=a.exe\nVer=2.0.0\n", "Updata", "Ver", "2.0.0"},
        IniCase{"no_final_newline", "[Updata]\r\nVer=2.0.0", "Updata", "Ver", "2.0.0"},
        IniCase{"utf16_file", utf16File(kRecord), "Updata", "Ver", "2.0.0"},
        IniCase{"utf16_file_quoted", utf16File("[Updata]\r\nExe=\"a b.exe\"\r\n"), "Updata", "Exe",
                "a b.exe"},
        IniCase{"two_byte_value", "[Updata]\r\nVer=\xB0\xE6\xB1\xBE\r\n", "Updata", "Ver",
                "\xB0\xE6\xB1\xBE"},  // 版本
        IniCase{"cut_to_10239", "[Updata]\r\nVer=" + std::string(12000, 'v') + "\r\n", "Updata",
                "Ver", std::string(10239, 'v')},
        IniCase{"fits_exactly", "[Updata]\r\nVer=" + std::string(10239, 'w') + "\r\n", "Updata",
                "Ver", std::string(10239, 'w')},
        // Leading bytes up to 0x20 are skipped in the arguments; blank arguments read nothing.
        IniCase{"blank_led_arguments", kRecord, "  \tUpdata", " \x01Ver", "2.0.0"},
        IniCase{"blank_section", kRecord, " \t ", "Ver", ""},
        IniCase{"blank_key", kRecord, "Updata", "  ", ""},
        IniCase{"empty_key", kRecord, "Updata", "", ""}),
    [](const ::testing::TestParamInfo<IniCase>& info) { return std::string(info.param.name); });

TEST(IniValueFile, MissingOrBlankFileGivesEmpty) {
  const fs::path missing = scratchFolder() / "no-such-folder" / "my.q2y";
  EXPECT_TRUE(readIniValue(Text(missing.string().c_str()), "Updata", "Ver").empty());
  EXPECT_TRUE(readIniValue("   ", "Updata", "Ver").empty());
  EXPECT_TRUE(readIniValue(Text(), "Updata", "Ver").empty());
  // Leading blanks before the file name are skipped too.
  const fs::path file = scratchFolder() / "lead.ini";
  writeFile(file, kRecord);
  EXPECT_EQ(readIniValue(Text(("  " + file.string()).c_str()), "Updata", "Exe"),
            Text("player.exe"));
}

// 0x80 is the euro sign on its own: the backslash after it separates the folder "d€"
// from the file, as the system reads the path.
TEST(IniValueFile, ASeparatorAfterTheEuroSignIsOne) {
  writeFile(scratchFolder() / fs::path(u8"d\u20AC") / "my.q2y", kRecord);
  const std::string path = scratchFolder().string() + "\\d\x80\\my.q2y";
  EXPECT_EQ(readIniValue(Text(path.c_str()), "Updata", "Exe"), Text("player.exe"));
}

TEST(DocumentsFolder, EndsWithOneBackslash) {
  const Text folder = documentsFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.view().back(), '\\');
  EXPECT_NE(folder.view().substr(folder.view().size() - 2), "\\\\");
}

TEST(MainWindowCreated, ReadsTheRecordFromTheDocumentsFolderAndStartsTheWorker) {
  testing::resetFakeWindow();
  onMainWindowCreated();
  const UpdaterState& s = updaterState;
  EXPECT_EQ(s.configPath, concatText(documentsFolder(), "\\Zemvo\\my.q2y"));
  EXPECT_EQ(s.installedVersion, readIniValue(s.configPath, "Updata", "Ver"));
  EXPECT_EQ(s.mainExeName, readIniValue(s.configPath, "Updata", "Exe"));
  EXPECT_EQ(testing::fakeLabelText(platform::Label::installedVersion),
            std::string("\xB5\xB1\xC7\xB0\xA3\xBA") + std::string(s.installedVersion.view()));
  EXPECT_EQ(s.noticeUrl, settings().noticeUrl);
  EXPECT_NE(s.checkThread, nullptr);
  endWorker();
}

#ifndef _WIN32
// On Linux the documents folder comes from the XDG user directories; these cases set up a
// home of their own.
class FakeHome : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = scratchFolder() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(home_);
    fs::create_directories(home_ / ".config");
    setenv("HOME", home_.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
  }
  void userDirs(const std::string& line) { writeFile(home_ / ".config/user-dirs.dirs", line); }
  std::string windowsForm(const fs::path& p) {
    std::string s = p.string();
    for (char& c : s) c = c == '/' ? '\\' : c;
    return s;
  }
  fs::path home_;
};

TEST_F(FakeHome, DocumentsFolderFollowsTheUserDirectories) {
  EXPECT_EQ(documentsFolder(), Text(windowsForm(home_ / "Documents").append("\\").c_str()));
  userDirs("# comment\nXDG_DESKTOP_DIR=\"$HOME/Desk\"\nXDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
  EXPECT_EQ(documentsFolder(), Text(windowsForm(home_ / "Papers").append("\\").c_str()));
  userDirs("XDG_DOCUMENTS_DIR=\"/srv/docs\"\n");
  EXPECT_EQ(documentsFolder(), Text("\\srv\\docs\\"));
  // Already ending with a separator: no second one.
  userDirs("XDG_DOCUMENTS_DIR=\"/srv/docs/\"\n");
  EXPECT_EQ(documentsFolder(), Text("\\srv\\docs\\"));
  // XDG_CONFIG_HOME moves the file.
  writeFile(home_ / "cfg/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Elsewhere\"\n");
  setenv("XDG_CONFIG_HOME", (home_ / "cfg").c_str(), 1);
  EXPECT_EQ(documentsFolder(), Text(windowsForm(home_ / "Elsewhere").append("\\").c_str()));
  unsetenv("HOME");
  EXPECT_TRUE(documentsFolder().empty());
}

struct RecordCase {
  const char* name;
  const char* documentsDir;  // the XDG value, relative to $HOME
  const char* record;        // nullptr: no record file
  const char* exe;
  const char* version;
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class RecordAtCreation : public FakeHome, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(RecordAtCreation, FillsTheInstallationFieldsAndShowsTheVersion) {
  const RecordCase& c = GetParam();
  userDirs(std::string("XDG_DOCUMENTS_DIR=\"$HOME/") + c.documentsDir + "\"\n");
  const fs::path folder = home_ / c.documentsDir;
  fs::create_directories(folder);
  if (c.record) writeFile(folder / "Zemvo" / "my.q2y", c.record);
  testing::resetFakeWindow();
  onMainWindowCreated();
  const UpdaterState& s = updaterState;
  EXPECT_EQ(std::string(s.mainExeName.view()), c.exe);
  EXPECT_EQ(std::string(s.installedVersion.view()), c.version);
  EXPECT_EQ(testing::fakeLabelText(platform::Label::installedVersion),
            std::string("\xB5\xB1\xC7\xB0\xA3\xBA") + c.version);  // 当前：
  // The doubled separator at the join stays in the path.
  EXPECT_NE(s.configPath.view().find("\\\\Zemvo\\my.q2y"), std::string::npos);
  EXPECT_NE(s.checkThread, nullptr);
  endWorker();
}

INSTANTIATE_TEST_SUITE_P(
    Record, RecordAtCreation,
    ::testing::Values(
        RecordCase{"present", "Documents", "[Updata]\r\nExe=player.exe\r\nVer=2.0.0\r\n",
                   "player.exe", "2.0.0"},
        RecordCase{"quoted", "Documents", "[Updata]\r\nExe=player.exe\r\nVer=\"2.0.0\"\r\n",
                   "player.exe", "2.0.0"},
        RecordCase{"other_section", "Documents", "[Update]\r\nExe=player.exe\r\nVer=2.0.0\r\n", "",
                   ""},
        RecordCase{"no_record", "Documents", nullptr, "", ""},
        RecordCase{"trailing_separator", "Docs/", "[Updata]\r\nVer=1.5\r\n", "", "1.5"},
        // A folder name outside ASCII: the code page 936 path is turned back into UTF-8.
        RecordCase{"chinese_folder", "文档", "[Updata]\r\nExe=p.exe\r\nVer=3\r\n", "p.exe", "3"}),
    [](const ::testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.name); });

// Only a regular file of at most 1 MiB is a record; anything else reads as no record, at
// once (a FIFO would block the window's thread for ever, a device could be endless). A link
// to a regular file is followed.
struct OddRecordCase {
  const char* name;
  void (*make)(const fs::path& record);
  const char* version;
};

void PrintTo(const OddRecordCase& c, std::ostream* os) { *os << c.name; }

class OddRecord : public ::testing::TestWithParam<OddRecordCase> {};

const std::string kSizedRecord = "[Updata]\r\nVer=2.0.0\r\n";

// kSizedRecord followed by comment lines up to size bytes.
void writeRecordOfSize(const fs::path& path, std::size_t size) {
  std::string contents = kSizedRecord + ";";
  contents.resize(size - 2, 'x');
  writeFile(path, contents + "\r\n");
}

TEST_P(OddRecord, ReadsAsNoRecord) {
  const OddRecordCase& c = GetParam();
  const fs::path folder = scratchFolder() / "odd" / c.name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path record = folder / "my.q2y";
  c.make(record);
  EXPECT_EQ(std::string(readIniValue(Text(record.c_str()), "Updata", "Ver").view()), c.version);
}

INSTANTIATE_TEST_SUITE_P(
    Linux, OddRecord,
    ::testing::Values(
        OddRecordCase{"fifo", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, ""},
        OddRecordCase{"link_to_fifo",
                      [](const fs::path& p) {
                        ASSERT_EQ(mkfifo((p.string() + ".fifo").c_str(), 0600), 0);
                        fs::create_symlink(p.string() + ".fifo", p);
                      },
                      ""},
        OddRecordCase{"directory",
                      [](const fs::path& p) {
                        fs::create_directories(p);
                        writeFile(p / "Updata", kSizedRecord);
                      },
                      ""},
        OddRecordCase{"endless_device",
                      [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, ""},
        OddRecordCase{"over_1_MiB", [](const fs::path& p) { writeRecordOfSize(p, (1u << 20) + 1); },
                      ""},
        OddRecordCase{"exactly_1_MiB", [](const fs::path& p) { writeRecordOfSize(p, 1u << 20); },
                      "2.0.0"},
        OddRecordCase{"link_to_a_file",
                      [](const fs::path& p) {
                        writeFile(p.string() + ".real", kSizedRecord);
                        fs::create_symlink(p.string() + ".real", p);
                      },
                      "2.0.0"}),
    [](const ::testing::TestParamInfo<OddRecordCase>& info) {
      return std::string(info.param.name);
    });

// The shown case: a FIFO named my.q2y in the documents folder. The created event returns
// with no installation fields and starts the worker as for a missing record.
TEST_F(FakeHome, ARecordThatIsAFifoIsNoRecordAtCreation) {
  userDirs("XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
  fs::create_directories(home_ / "Documents" / "Zemvo");
  ASSERT_EQ(mkfifo((home_ / "Documents" / "Zemvo" / "my.q2y").c_str(), 0600), 0);
  testing::resetFakeWindow();
  onMainWindowCreated();
  EXPECT_TRUE(updaterState.mainExeName.empty());
  EXPECT_TRUE(updaterState.installedVersion.empty());
  EXPECT_NE(updaterState.checkThread, nullptr);
  endWorker();
}
#endif

}  // namespace
}  // namespace zemvo
