// The settings: build-time defaults (ZEMVO_NOTICE_URL, ZEMVO_PUBLISHER, ZEMVO_FTP_PASSWORD,
// compiled into this file only) and the command-line options that override them.
#include "state/settings.h"

#include <string_view>

#ifndef ZEMVO_NOTICE_URL
#error "ZEMVO_NOTICE_URL must be defined by the build"
#endif
#ifndef ZEMVO_PUBLISHER
#error "ZEMVO_PUBLISHER must be defined by the build"
#endif
#ifndef ZEMVO_FTP_PASSWORD
#error "ZEMVO_FTP_PASSWORD must be defined by the build"
#endif
#ifndef ZEMVO_VERSION
#error "ZEMVO_VERSION must be defined by the build"
#endif

namespace zemvo {
namespace {

Settings& mutableSettings() {
  static Settings current{Text(ZEMVO_NOTICE_URL), Text(ZEMVO_PUBLISHER), Text(ZEMVO_FTP_PASSWORD)};
  return current;
}

bool takeValue(std::string_view argument, std::string_view option, Text& into) {
  if (argument.substr(0, option.size()) != option) return false;
  into = Text(argument.substr(option.size()));
  return true;
}

}  // namespace

const Settings& settings() { return mutableSettings(); }

CommandLineResult parseCommandLine(int argc, const char* const* argv) {
  Settings taken = mutableSettings();
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i] != nullptr ? argv[i] : "";
    if (argument == "--help" || argument == "-h") return {CommandLineAction::showHelp, {}};
    if (argument == "--version") return {CommandLineAction::showVersion, {}};
    if (takeValue(argument, "--notice-url=", taken.noticeUrl) ||
        takeValue(argument, "--publisher=", taken.publisher) ||
        takeValue(argument, "--ftp-password=", taken.ftpPassword)) {
      continue;
    }
    // Named without its value: a mistyped --ftp-password= would otherwise print the password.
    const std::string_view name = argument.substr(0, argument.find('='));
    return {CommandLineAction::invalid, "zemvo-updater: unknown option '" + std::string(name) +
                                            "'\nTry 'zemvo-updater --help'.\n"};
  }
  mutableSettings() = taken;
  return {};
}

std::string helpText() {
  const Settings& current = settings();
  std::string text =
      "Usage: zemvo-updater [OPTION]...\n"
      "Checks for a new release of the Zemvo player, downloads it and starts it.\n"
      "\n"
      "  --notice-url=URL     address of the release notice page\n"
      "                       (now: ";
  text += current.noticeUrl.view();
  text +=
      ")\n"
      "  --publisher=NAME     publisher whose signature a started program must carry\n"
      "                       (now: ";
  text += current.publisher.view();
  text +=
      ")\n"
      "  --ftp-password=TEXT  the downloader's default FTP password\n"
      "                       (now: ";
  text += current.ftpPassword.empty() ? "not set" : "set, not shown";
  text +=
      ")\n"
      "  --help               show this text and exit\n"
      "  --version            show the version and exit\n";
  return text;
}

std::string versionText() { return std::string("zemvo-updater ") + ZEMVO_VERSION + "\n"; }

}  // namespace zemvo
