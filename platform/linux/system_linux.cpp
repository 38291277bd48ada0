// The shell and profile services on Linux: the documents folder from the XDG user
// directories, an INI reader that gives GetPrivateProfileStringA's results, and the program
// folder from /proc/self/exe.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codepage.h"
#include "platform/linux/descriptor.h"
#include "platform/linux/posix_path.h"
#include "platform/linux/regular_file.h"
#include "platform/system.h"
#include "text/path_characters.h"
#include "text/text.h"

namespace zemvo::platform {
namespace {

constexpr std::size_t kProfileValueLimit = 10239;  // a 10240-byte buffer less its NUL

// The most a profile or a user-dirs file may hold; a larger one reads as absent.
constexpr std::size_t kReadableFileLimit = std::size_t{1} << 20;

// The bytes of a regular file of at most kReadableFileLimit bytes (readRegularFile).
std::optional<std::string> readWholeFile(const std::string& path) {
  return readRegularFile(path, kReadableFileLimit);
}

// A profile that begins with the UTF-16 little-endian byte order mark is a Unicode profile,
// which Windows reads as such and hands to the A functions in the code page; any other file
// is taken byte for byte.
std::string profileText(const std::string& contents) {
  if (contents.size() < 2 || contents[0] != '\xFF' || contents[1] != '\xFE') return contents;
  std::u16string units;
  units.reserve((contents.size() - 2) / 2);
  for (std::size_t i = 2; i + 1 < contents.size(); i += 2) {
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(contents[i]) |
                                          static_cast<unsigned char>(contents[i + 1]) << 8));
  }
  return utf16ToCp936(units);
}

bool isProfileSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f' || c == '\x1A';
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isProfileSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isProfileSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The profile value as GetPrivateProfileStringA copies it out: one pair of enclosing quotes
// dropped, then cut to what the buffer holds.
std::string_view profileValue(std::string_view raw) {
  if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front()) {
    raw = raw.substr(1, raw.size() - 2);
  }
  if (raw.size() > kProfileValueLimit) raw = raw.substr(0, kProfileValueLimit);
  // The value ends at a NUL byte, like any Text.
  const std::size_t nul = raw.find('\0');
  if (nul != std::string_view::npos) raw = raw.substr(0, nul);
  return raw;
}

// The value of "XDG_DOCUMENTS_DIR" in a user-dirs.dirs file: "$HOME/..." or an absolute path.
std::optional<std::string> xdgDocumentsDir(const std::string& contents, const std::string& home) {
  std::string_view rest = contents;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = trimmed(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    constexpr std::string_view kName = "XDG_DOCUMENTS_DIR=";
    if (line.substr(0, kName.size()) != kName) continue;
    std::string_view value = line.substr(kName.size());
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    constexpr std::string_view kHome = "$HOME";
    if (value.substr(0, kHome.size()) == kHome &&
        (value.size() == kHome.size() || value[kHome.size()] == '/')) {
      return home + std::string(value.substr(kHome.size()));
    }
    if (!value.empty() && value.front() == '/') return std::string(value);
  }
  return std::nullopt;
}

}  // namespace

std::string toPosixPath(const Text& windowsPath) {
  std::string slashed;
  const std::string_view bytes = windowsPath.view();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (pathCharacterLength(bytes, i) == 2) {
      slashed += c;
      slashed += bytes[++i];
      continue;
    }
    const char out = c == '\\' ? '/' : c;
    if (out == '/' && !slashed.empty() && slashed.back() == '/') continue;
    slashed += out;
  }
  // Exactly, or not at all: a byte sequence without a code page 936 meaning names no file.
  if (!cp936ToUtf16Exactly(slashed)) return std::string();
  return cp936ToUtf8(slashed);
}

Text fromPosixPath(const std::string& posixPath) {
  if (posixPath.empty()) return Text();
  // A character that code page 936 cannot hold gives no path rather than another one.
  const std::optional<std::string> exact = utf16ToCp936Exactly(utf8ToUtf16(posixPath));
  if (!exact) return Text();
  std::string bytes = *exact;
  for (std::size_t i = 0; i < bytes.size(); i += pathCharacterLength(bytes, i)) {
    if (bytes[i] == '/') bytes[i] = '\\';
  }
  return Text(std::string_view(bytes));
}

Text documentsFolderPath() {
  const char* homeVariable = std::getenv("HOME");
  if (homeVariable == nullptr || *homeVariable == '\0') return Text();
  const std::string home = homeVariable;
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  const std::string dirsFile = (configHome != nullptr && *configHome == '/')
                                   ? std::string(configHome) + "/user-dirs.dirs"
                                   : home + "/.config/user-dirs.dirs";
  std::optional<std::string> folder;
  if (auto contents = readWholeFile(dirsFile)) folder = xdgDocumentsDir(*contents, home);
  if (!folder) folder = home + "/Documents";
  return fromPosixPath(*folder);
}

Text readProfileString(const Text& file, const Text& section, const Text& key) {
  const std::string_view wantedSection = trimmed(section.view());
  const std::string_view wantedKey = trimmed(key.view());
  if (file.empty() || wantedSection.empty() || wantedKey.empty()) return Text();
  const std::optional<std::string> fileBytes = readWholeFile(toPosixPath(file));
  if (!fileBytes) return Text();
  const std::string contents = profileText(*fileBytes);

  // Only the first section of the wanted name is searched, and its first matching key wins.
  // Section names are trimmed inside their brackets, key names before the '='.
  bool inWantedSection = false;
  bool sectionSeen = false;
  std::string_view rest = contents;
  while (!rest.empty()) {
    const std::size_t end = rest.find_first_of("\r\n");
    const std::string_view line = trimmed(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      const std::size_t close = line.rfind(']');
      if (close == std::string_view::npos) continue;
      if (inWantedSection) return Text();
      inWantedSection = !sectionSeen &&
                        equalsIgnoringAsciiCase(trimmed(line.substr(1, close - 1)), wantedSection);
      sectionSeen = sectionSeen || inWantedSection;
      continue;
    }
    if (!inWantedSection) continue;
    const std::size_t equals = line.find('=');
    const std::string_view name = trimmed(line.substr(0, equals));
    if (!equalsIgnoringAsciiCase(name, wantedKey)) continue;
    if (equals == std::string_view::npos) return Text();
    const std::string_view value = profileValue(trimmed(line.substr(equals + 1)));
    return value.empty() ? Text() : Text(value);
  }
  return Text();
}

// "/" comes back as "\"; a failure as the empty Text.
Text programFolder() { return fromPosixPath(programFolderPosixPath()); }

std::string pathForPeople(const Text& path) { return toPosixPath(path); }

bool standardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

std::vector<std::string> commandLineArguments(int argc, const char* const* argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace zemvo::platform
