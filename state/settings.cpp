// The settings: build-time defaults (ZEMVO_NOTICE_URL, ZEMVO_PUBLISHER, ZEMVO_FTP_PASSWORD,
// and the trust anchors of ZEMVO_TRUST_ANCHORS in the generated trust_anchors.h, compiled
// into this file only) and the command-line options that override them.
#include "state/settings.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>

#include "platform/convert.h"
#include "trust_anchors.h"

#ifndef ZEMVO_NOTICE_URL
#error "ZEMVO_NOTICE_URL must be defined by the build"
#endif
#ifndef ZEMVO_PUBLISHER
#error "ZEMVO_PUBLISHER must be defined by the build"
#endif
#ifndef ZEMVO_FTP_PASSWORD
#error "ZEMVO_FTP_PASSWORD must be defined by the build"
#endif
#ifndef ZEMVO_PROXY
#error "ZEMVO_PROXY must be defined by the build"
#endif
#ifndef ZEMVO_VERSION
#error "ZEMVO_VERSION must be defined by the build"
#endif

namespace zemvo {
namespace {

// 1,048,576 bytes. A trust anchors file of exactly this size is still taken; one byte more and
// readTrustAnchorsFile gives the empty string.
constexpr std::size_t kMaxTrustAnchorsBytes = std::size_t{1} << 20;

Settings& mutableSettings() {
  // The build refuses a ZEMVO_PROXY that is none of the setting's forms (CMakeLists.txt); a
  // URL it lets through that the setting does not read goes direct.
  static Settings current{Text(ZEMVO_NOTICE_URL), Text(ZEMVO_PUBLISHER), Text(ZEMVO_FTP_PASSWORD),
                          std::string(kBuiltInTrustAnchors, sizeof kBuiltInTrustAnchors - 1),
                          parseProxySetting(ZEMVO_PROXY).value_or(ProxyAccess{})};
  return current;
}

// Counts opening markers and decodes nothing, so a block that is cut short or damaged after its
// first line still counts as one.
int countCertificates(std::string_view pem) {
  int count = 0;
  for (std::size_t at = pem.find("-----BEGIN CERTIFICATE-----"); at != std::string_view::npos;
       at = pem.find("-----BEGIN CERTIFICATE-----", at + 1)) {
    ++count;
  }
  return count;
}

// Whether argument is option=value. The value comes in UTF-8 and becomes a Text exactly; one
// that code page 936 cannot hold is refused (refused is set), never taken with '?' in it.
bool takeValue(std::string_view argument, std::string_view option, Text& into, bool& refused) {
  if (argument.substr(0, option.size()) != option) return false;
  const std::optional<Text> value = utf8ToCp936Exactly(argument.substr(option.size()));
  if (value) into = *value;
  refused = !value;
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
    bool refused = false;
    if (takeValue(argument, "--notice-url=", taken.noticeUrl, refused) ||
        takeValue(argument, "--publisher=", taken.publisher, refused) ||
        takeValue(argument, "--ftp-password=", taken.ftpPassword, refused)) {
      if (!refused) continue;
      // Named without its value, as below.
      return {CommandLineAction::invalid, "zemvo-updater: the value of '" +
                                              std::string(argument.substr(0, argument.find('='))) +
                                              "' has a character that code page 936 cannot hold\n"};
    }
    constexpr std::string_view kProxy = "--proxy=";
    if (argument.substr(0, kProxy.size()) == kProxy) {
      const std::optional<ProxyAccess> proxy = parseProxySetting(argument.substr(kProxy.size()));
      if (proxy) {
        taken.proxy = *proxy;
        continue;
      }
      // Named without its value, which may hold the proxy's password.
      return {CommandLineAction::invalid,
              "zemvo-updater: the value of '--proxy' is none of system, direct or "
              "http://[USER[:PASSWORD]@]HOST[:PORT]\n"};
    }
    constexpr std::string_view kTrustAnchors = "--trust-anchors=";
    if (argument.substr(0, kTrustAnchors.size()) == kTrustAnchors) {
      taken.trustAnchorsPem =
          readTrustAnchorsFile(std::string(argument.substr(kTrustAnchors.size())));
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
  text += ")\n";
#ifndef _WIN32
  // Windows verifies a program against the system's trust store; the anchors are Linux's.
  text +=
      "  --trust-anchors=FILE PEM certificates a signer's chain must reach\n"
      "                       (now: ";
  const int anchors = countCertificates(current.trustAnchorsPem);
  text += anchors == 0
              ? std::string("none, nothing is started")
              : std::to_string(anchors) + (anchors == 1 ? " certificate" : " certificates");
  text += ")\n";
#endif
  text +=
      "  --proxy=MODE         how the notice and the download reach their servers:\n"
      "                       system, direct or http://[USER[:PASSWORD]@]HOST[:PORT]\n"
      "                       (now: ";
  text += proxySettingText(current.proxy);
  text +=
      ")\n"
      "  --help               show this text and exit\n"
      "  --version            show the version and exit\n";
  return text;
}

std::string readTrustAnchorsFile(const std::string& path) {
  // The path is UTF-8 on both systems; a path made from it is the wide one on Windows.
  std::ifstream in(std::filesystem::path(std::u8string(path.begin(), path.end())),
                   std::ios::binary);
  if (!in) return std::string();
  std::string pem;
  char buffer[4096];
  // The last, short block makes read fail yet leaves its bytes in gcount: 5000 bytes arrive as
  // 4096, then 904, and the next round's 0 ends the loop.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    pem.append(buffer, static_cast<std::size_t>(in.gcount()));
    // Checked after each block, so an oversized file is given up at most 4096 bytes past the limit
    // instead of being read whole.
    if (pem.size() > kMaxTrustAnchorsBytes) return std::string();
  }
  // The loop always ends with a failed read; bad() picks out a real read error from the ordinary
  // end of the file, so a partly read file is not used.
  if (in.bad() || countCertificates(pem) == 0) return std::string();
  return pem;
}

std::string versionText() { return std::string("zemvo-updater ") + ZEMVO_VERSION + "\n"; }

}  // namespace zemvo
