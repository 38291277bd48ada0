// A folder of a test's own in the system's temporary folder (under Wine the prefix's), made
// fresh and removed with everything in it when its owner goes: a case's at the case's end, a
// function's static one when the program ends. Tests run side by side and a case may run in
// a process of its own, so the name takes a random part besides the tag.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace zemvo::testing {

class ScratchFolder {
 public:
  // TEMP/<tag>-<random>-<n>, made empty.
  explicit ScratchFolder(const std::string& tag) : path_(freshPath(tag)) {
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    // A case may have taken the owner's rights away (a read-only folder): give them back so
    // that everything can go.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  static std::filesystem::path freshPath(const std::string& tag) {
    static std::atomic<unsigned> counter{0};
    static const unsigned long long random = [] {
      std::random_device device;
      return (static_cast<unsigned long long>(device()) << 20) ^
             static_cast<unsigned long long>(
                 std::chrono::steady_clock::now().time_since_epoch().count());
    }();
    for (;;) {
      std::filesystem::path path =
          std::filesystem::temp_directory_path() /
          (tag + "-" + std::to_string(random % 100000000) + "-" + std::to_string(counter++));
      if (!std::filesystem::exists(path)) return path;
    }
  }

  std::filesystem::path path_;
};

}  // namespace zemvo::testing
