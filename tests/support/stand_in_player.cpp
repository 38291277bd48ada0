// The stand-in players and the folders they run from.
#include "tests/support/stand_in_player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace zemvo::testing {

namespace fs = std::filesystem;

fs::path built(const std::string& program) { return ownFolder() / (program + kSuffix); }

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string uniqueName(const std::string& tag) {
  static std::atomic<int> counter{0};
  return tag + "-" + std::to_string(ownProcessId()) + "-" + std::to_string(++counter);
}

std::vector<fs::path>& madeFolders() {
  static std::vector<fs::path> folders;
  return folders;
}

namespace {

class RemoveMadeFolders : public ::testing::Environment {
 public:
  void TearDown() override {
    std::error_code ignored;
    for (const fs::path& folder : madeFolders()) fs::remove_all(folder, ignored);
  }
};
const auto* const gRemoveMadeFolders = ::testing::AddGlobalTestEnvironment(new RemoveMadeFolders);

}  // namespace

fs::path freshFolder(const std::string& tag) {
  const fs::path folder = ownFolder() / ("hand over " + uniqueName(tag));
  fs::remove_all(folder);
  fs::create_directories(folder);
  madeFolders().push_back(folder);
  return folder;
}

Text windowsForm(const fs::path& path) {
  std::string s = path.string();
  std::replace(s.begin(), s.end(), '/', '\\');
  return Text(s.c_str());
}

fs::path signedFolder() {
  const char* folder = std::getenv("ZEMVO_HANDOVER_SIGNED_DIR");
  return folder ? fs::path(folder) : fs::path();
}

fs::path copyProgram(const std::string& variant, const fs::path& to) {
  if (variant == "junk") {
    std::ofstream(to, std::ios::binary) << "not a program\n";
    return to;
  }
  const fs::path from = variant.size() == 1 ? built("handover_player_" + variant)
                                            : signedFolder() / (variant + kSuffix);
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec);
  return to;
}

std::vector<std::string> startedLines(const fs::path& folder) {
  return readLines((folder / "started.txt").string());
}

Player::Player(const fs::path& folder, const std::string& name, std::vector<std::string> options,
               int asUser)
    : ready(folder / (name + ".ready")) {
  const fs::path file = copyProgram("a", folder / name);
  std::vector<std::string> args{"play", ready.string()};
  args.insert(args.end(), options.begin(), options.end());
  StartOptions start;
  start.asUser = asUser;
  process = std::make_unique<TestProcess>(file, args, start);
}

bool Player::waitReady() { return waitForFile(ready.string(), kPatience); }

}  // namespace zemvo::testing
