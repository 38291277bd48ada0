// The program file: the file the command line names, held from its check to its start, so
// that the bytes that were opened are the bytes that start.
#include "platform/program_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/program_name.h"
#include "tests/support/stand_in_player.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "tests/support/wait.h"
#endif

namespace fs = std::filesystem;
using zemvo::Text;
using namespace zemvo::testing;

namespace {

// Whether the file opens for writing now (Linux: without waiting for the file to be let go).
bool opensForWriting(const fs::path& path) {
#ifdef _WIN32
  HANDLE h = CreateFileA(path.string().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
#else
  const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
  if (fd < 0) return false;
  close(fd);
#endif
  return true;
}

TEST(ProgramFile, OpensTheFileTheCommandLineNames) {
  const fs::path folder = freshFolder("open");
  copyProgram("a", folder / "plain.exe");
  copyProgram("a", folder / "two.dots.exe");
  copyProgram("a", folder / "exactly.v2");
  fs::create_directories(folder / "folder.exe");
  struct Row {
    const char* given;
    const char* opened;  // nullptr: does not open
  } rows[] = {
      {"plain", "plain.exe"},       {"plain.exe", "plain.exe"},
      {"PLAIN", "PLAIN.exe"},       {"two.dots", nullptr},
      {"exactly.v2", "exactly.v2"}, {"folder", nullptr},
      {"missing", nullptr},         {"", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.given);
    const Text given = concatText(windowsForm(folder), "\\", row.given);
    const auto file = zemvo::platform::ProgramFile::open(given);
#ifndef _WIN32
    // Linux names are exact: "PLAIN.exe" is another file.
    if (std::string(row.given) == "PLAIN") {
      EXPECT_FALSE(file.isOpen());
      continue;
    }
#endif
    EXPECT_EQ(file.isOpen(), row.opened != nullptr);
    if (row.opened) {
      EXPECT_EQ(file.path(), concatText(windowsForm(folder), "\\", row.opened));
    }
  }
}

// 0x80 is one character (the euro sign) for the system: the backslash after it ends the
// folder, and the last name has no dot.
TEST(ProgramFile, TheExtensionRuleFindsTheLastNameAsTheSystemDoes) {
  using zemvo::platform::programPathWithExtension;
  EXPECT_EQ(programPathWithExtension("C:\\d.x\x80\\a"), Text("C:\\d.x\x80\\a.exe"));
  EXPECT_EQ(programPathWithExtension("C:\\d\x80\\"), Text());
  EXPECT_EQ(programPathWithExtension("C:\\d\\\x95\\.x"), Text("C:\\d\\\x95\\.x"));
}

// Between the open and the start nobody can write the file, and a file put in its place
// is not what starts.
TEST(ProgramFile, StartsTheBytesThatWereOpenedWhateverHappensToThePath) {
  const fs::path folder = freshFolder("start");
  const fs::path program = copyProgram("a", folder / "New Player.exe");
  const fs::path other = copyProgram("b", folder / "other.exe");
  const Text path = windowsForm(folder / "New Player");
  const auto file = zemvo::platform::ProgramFile::open(path);
  ASSERT_TRUE(file.isOpen());

  EXPECT_FALSE(opensForWriting(program));
  std::error_code replaced;
  fs::rename(other, program, replaced);
#ifdef _WIN32
  EXPECT_TRUE(replaced) << "the held file could be replaced";
#endif

  std::string error;
  ASSERT_TRUE(zemvo::platform::startProgram(file, concatText("\"", file.path(), "\""), &error))
      << error;
  ASSERT_TRUE(zemvo::testing::waitForFile((folder / "started.txt").string(), kPatience));
  EXPECT_EQ(startedLines(folder), std::vector<std::string>{"started A"});
}

TEST(ProgramFile, AFileThatCannotRunIsAFailedStart) {
  const fs::path folder = freshFolder("junk");
  writeFile(folder / "junk.exe", "not a program\n");
  const auto file = zemvo::platform::ProgramFile::open(windowsForm(folder / "junk"));
  ASSERT_TRUE(file.isOpen());
  std::string error;
  EXPECT_FALSE(zemvo::platform::startProgram(file, concatText("\"", file.path(), "\""), &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(zemvo::platform::startProgram(zemvo::platform::ProgramFile(), "\"x\"", &error));
}

#ifndef _WIN32
// A FIFO at the program's path is refused without waiting for a writer (the open would
// otherwise hold the task's thread for ever); a link at a download's temporary name is not
// followed.
TEST(ProgramFile, AFifoOrALinkIsRefusedWithoutWaiting) {
  const fs::path folder = freshFolder("fifo");
  ASSERT_EQ(mkfifo((folder / "New Player.exe").c_str(), 0600), 0);
  std::atomic<bool> returned{false};
  bool opened = true;
  std::thread opener([&] {
    opened = zemvo::platform::ProgramFile::open(windowsForm(folder / "New Player")).isOpen();
    returned = true;
  });
  const bool inTime = zemvo::testing::waitUntil([&] { return returned.load(); });
  if (!inTime) {
    // Let the blocked open go, so the test can end.
    const int writer = ::open((folder / "New Player.exe").c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
  opener.join();
  EXPECT_TRUE(inTime) << "the open waited for a writer";
  EXPECT_FALSE(opened);

  copyProgram("a", folder / "victim.exe");
  fs::create_symlink(folder / "victim.exe", folder / "New Player.exe.part");
  EXPECT_FALSE(
      zemvo::platform::ProgramFile::openDownloaded(windowsForm(folder / "New Player.exe.part"))
          .isOpen());
}
#endif

}  // namespace
