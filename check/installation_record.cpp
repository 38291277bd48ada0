// Reading the installation record when the main window is created, and starting the
// release-check worker.
#include "check/installation_record.h"

#include <string_view>

#include "app/settings.h"
#include "app/state.h"
#include "check/release_check.h"
#include "platform/system.h"
#include "platform/thread.h"
#include "platform/window.h"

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

void onMainWindowCreated() {
  UpdaterState& state = updaterState;
  state.configPath = concatText(documentsFolder(), kRecordPath);
  state.mainExeName = readIniValue(state.configPath, kRecordSection, "Exe");
  state.installedVersion = readIniValue(state.configPath, kRecordSection, "Ver");
  platform::setLabelText(platform::Label::标签4,
                         concatText("\xB5\xB1\xC7\xB0\xA3\xBA",  // 当前：
                                    state.installedVersion));
  state.noticeUrl = settings().noticeUrl;
  state.checkThread = platform::startThread(releaseCheckThread);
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

void releaseCheckThread() { runReleaseCheck(); }

}  // namespace zemvo
