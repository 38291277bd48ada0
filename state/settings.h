// The updater's settings: the notice URL, the publisher whose signature a started program
// must carry, the downloader's default FTP password, and the trust anchors that the
// signer's chain must reach (Linux; Windows uses the system's trust store).
//
// Build-time defaults, overridden on the command line (--notice-url=, --publisher=,
// --ftp-password=, --trust-anchors=FILE, --proxy=system|direct|URL). parseCommandLine runs on the
// main thread before start-up; the values are only read afterwards, from any thread. There is no
// configuration file.
#pragma once

#include <string>

#include "text/text.h"
#include "wire/proxy.h"

namespace zemvo {

struct Settings {
  Text noticeUrl;
  Text publisher;
  Text ftpPassword;
  // PEM certificates (the build's ZEMVO_TRUST_ANCHORS file, or the file named by
  // --trust-anchors=, read at the option). Empty: no anchors, nothing verifies.
  std::string trustAnchorsPem;
  // How the notice request and the download reach their servers (ZEMVO_PROXY, --proxy=):
  // the system's proxy, direct, or an HTTP proxy given by its URL.
  ProxyAccess proxy;
};

// The settings in force: the build-time defaults until parseCommandLine changes them.
const Settings& settings();

enum class CommandLineAction {
  run,          // settings taken; run the updater
  showHelp,     // --help: print helpText() and stop
  showVersion,  // --version: print versionText() and stop
  invalid,      // an unknown option; message holds what to print, exit code 2
};

struct CommandLineResult {
  CommandLineAction action = CommandLineAction::run;
  std::string message;
};

// Reads the options in argv[1..argc-1], which are UTF-8 (platform::commandLineArguments); an
// option given twice takes its last value. A value becomes a code page 936 Text exactly; one
// with a character that code page 936 cannot hold makes the command line invalid.
CommandLineResult parseCommandLine(int argc, const char* const* argv);

// The PEM text of a trust anchors file named in UTF-8: the file's bytes when it can be read,
// is at most 1 MiB and holds a PEM certificate; else the empty string (no anchors).
std::string readTrustAnchorsFile(const std::string& path);

// The usage text. It shows whether an FTP password is set, never the password.
std::string helpText();
std::string versionText();

}  // namespace zemvo
