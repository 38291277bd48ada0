// Reading the installation record.
#include "check/installation_record.h"

#include <string_view>

#include "platform/system.h"

namespace zemvo {
namespace {

constexpr char kRecordPath[] = "\\Zemvo\\my.q2y";
constexpr char kRecordSection[] = "Updata";

// The argument without its leading bytes of value 0x20 or less.
Text skipLeadingBlanks(const Text& t) {
  std::string_view bytes = t.view();
  while (!bytes.empty() && static_cast<unsigned char>(bytes.front()) <= 0x20) {
    bytes.remove_prefix(1);
  }
  return bytes.empty() ? Text() : Text(bytes);
}

}  // namespace

InstallationRecord readInstallationRecord() {
  InstallationRecord record;
  record.configPath = concatText(documentsFolder(), kRecordPath);
  record.mainExeName = readIniValue(record.configPath, kRecordSection, "Exe");
  record.installedVersion = readIniValue(record.configPath, kRecordSection, "Ver");
  return record;
}

Text documentsFolder() {
  Text path = platform::documentsFolderPath();
  if (path.empty()) return Text();
  // Stepping by character: the second byte of a two-byte character may be 0x5C.
  if (findTextFromEnd(path, "\\") == path.length()) return path;
  return concatText(path, "\\");
}

Text readIniValue(const Text& file, const Text& section, const Text& key) {
  const Text trimmedFile = skipLeadingBlanks(file);
  const Text trimmedSection = skipLeadingBlanks(section);
  const Text trimmedKey = skipLeadingBlanks(key);
  if (trimmedFile.empty() || trimmedSection.empty() || trimmedKey.empty()) return Text();
  return platform::readProfileString(trimmedFile, trimmedSection, trimmedKey);
}

}  // namespace zemvo
