// Any bytes as an INI file read by readProfileString (the installation record on Linux),
// through a memory file so that the real path, open and read run. The value found is at
// most 10239 bytes, holds no CR, LF or NUL, and is a run of the file's text (of the file's
// bytes, or of its code page 936 form when it begins with the UTF-16 byte order mark); the
// same section and key in the other ASCII letter case find the same value. The same bytes
// also serve as the user-dirs file that documentsFolderPath reads (through a link to the
// memory file in a temporary configuration folder): the folder is a path in the Windows
// form whose POSIX form is absolute, and the documents folder under $HOME unless the file
// names one.
// The first byte chooses the form (its value modulo 4): 0, the rest after the section and
// key operands is the INI file as it is; 1, the INI file is built around them: "[section]",
// "key=value" and then the rest after the value's line, and the value must come back
// exactly; 2, the rest is the user-dirs file; 3, the user-dirs file names "$HOME/" and the
// first line of the rest made one printable name, and that folder must come back.
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/text_fuzz_input.h"
#include "platform/codepage.h"
#include "platform/linux/posix_path.h"
#include "platform/system.h"

namespace {

using zemvo::Text;

int memoryFile = -1;
std::string memoryPath;
std::string configFolder;  // holds user-dirs.dirs, a link to the memory file
constexpr std::string_view kHome = "/home/zemvo-fuzz";

void removeConfigFolder() {
  if (configFolder.empty()) return;
  ::unlink((configFolder + "/user-dirs.dirs").c_str());
  ::rmdir(configFolder.c_str());
}

bool isProfileSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f' || c == '\x1A';
}

std::string without(std::string_view s, std::string_view drop) {
  std::string out;
  for (const char c : s) {
    if (drop.find(c) == std::string_view::npos) out += c;
  }
  return out;
}

std::string trimmed(std::string s) {
  while (!s.empty() && isProfileSpace(s.front())) s.erase(0, 1);
  while (!s.empty() && isProfileSpace(s.back())) s.pop_back();
  return s;
}

std::string flipCase(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return s;
}

void writeFile(std::string_view bytes) {
  if (::ftruncate(memoryFile, 0) != 0) std::abort();
  if (!bytes.empty() &&
      ::pwrite(memoryFile, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    std::abort();
  }
}

Text read(const std::string& section, const std::string& key) {
  return zemvo::platform::readProfileString(Text(std::string_view(memoryPath)),
                                            Text(std::string_view(section)),
                                            Text(std::string_view(key)));
}

// The text the reader works on: the bytes, or a Unicode file's code page 936 form.
std::string profileText(const std::string& bytes) {
  if (bytes.size() < 2 || bytes[0] != '\xFF' || bytes[1] != '\xFE') return bytes;
  std::u16string units;
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  return zemvo::platform::utf16ToCp936(units);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  memoryFile = ::memfd_create("zemvo-profile-fuzz", MFD_CLOEXEC);
  if (memoryFile < 0) std::abort();
  memoryPath = "/proc/self/fd/" + std::to_string(memoryFile);
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/zemvo-profile-fuzz.XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  configFolder = pattern;
  std::atexit(removeConfigFolder);
  if (::symlink(memoryPath.c_str(), (configFolder + "/user-dirs.dirs").c_str()) != 0) {
    std::abort();
  }
  if (::setenv("HOME", std::string(kHome).c_str(), 1) != 0 ||
      ::setenv("XDG_CONFIG_HOME", configFolder.c_str(), 1) != 0) {
    std::abort();
  }
  return 0;
}

namespace {

// The documents folder with file as the user-dirs file; its POSIX form (empty: a folder the
// file names that code page 936 cannot hold).
std::string documentsFolder(std::string_view file) {
  writeFile(file);
  const Text folder = zemvo::platform::documentsFolderPath();
  if (folder.empty()) {
    if (file.find("XDG_DOCUMENTS_DIR=") == std::string_view::npos) std::abort();
    return std::string();
  }
  // The Windows form: no '/' outside a two-byte character.
  for (std::int32_t i = 0; i < folder.length(); i += folder.at(i) >= 0x80 ? 2 : 1) {
    if (folder.at(i) == '/') std::abort();
  }
  const std::string posix = zemvo::platform::toPosixPath(folder);
  if (posix.empty() || posix.front() != '/') std::abort();
  if (posix != std::string(kHome) + "/Documents" &&
      file.find("XDG_DOCUMENTS_DIR=") == std::string_view::npos) {
    std::abort();
  }
  return posix;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zemvo::fuzz::InputCutter input(data, size);
  const std::uint8_t mode = input.control();
  std::string section(input.operand(64));
  std::string key(input.operand(64));
  const std::string_view rest = input.rest();

  if (mode % 4 == 2) {
    documentsFolder(rest);
    return 0;
  }
  if (mode % 4 == 3) {
    const std::size_t lineEnd = rest.find('\n');
    std::string name;
    for (const char c : rest.substr(0, lineEnd)) {
      const auto byte = static_cast<unsigned char>(c);
      // One folder name: printable ASCII without a quote or a separator.
      if (byte >= 0x20 && byte <= 0x7E && c != '"' && c != '/' && c != '\\') name += c;
    }
    const std::string_view tail =
        lineEnd == std::string_view::npos ? std::string_view() : rest.substr(lineEnd + 1);
    const std::string file = "# user dirs\nXDG_DOCUMENTS_DIR=\"$HOME/" + name + "\"\n";
    if (documentsFolder(file + std::string(tail)) != std::string(kHome) + "/" + name) {
      std::abort();
    }
    return 0;
  }
  if ((mode & 1) != 0) {
    // Names that stand in a line of their own and read back as themselves.
    section = trimmed(without(section, std::string_view("\r\n\0", 3)));
    key = trimmed(without(key, std::string_view("\r\n\0=", 4)));
    if (section.empty() || key.empty() || key.front() == '[' || key.front() == ';') return 0;
    const std::size_t lineEnd = rest.find('\n');
    std::string value = trimmed(without(rest.substr(0, lineEnd), std::string_view("\r\n\0", 3)));
    if (!value.empty() && (value.front() == '"' || value.front() == '\'')) value.insert(0, "v");
    const std::string_view tail =
        lineEnd == std::string_view::npos ? std::string_view() : rest.substr(lineEnd + 1);
    writeFile("[" + section + "]\r\n" + key + "=" + value + "\r\n" + std::string(tail));
    if (read(section, key).view() != value) std::abort();
    if (read(flipCase(section), flipCase(key)).view() != value) std::abort();
    return 0;
  }

  const std::string file(rest);
  writeFile(file);
  const Text value = read(section, key);
  const std::string_view found = value.view();
  if (found.size() > 10239) std::abort();
  if (found.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) std::abort();
  if (!found.empty() && profileText(file).find(found) == std::string::npos) std::abort();
  if (!(read(flipCase(section), flipCase(key)) == value)) std::abort();
  return 0;
}
