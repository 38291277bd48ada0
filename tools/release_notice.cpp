// zemvo-release notice: prints the release notice block for the six values. With
// --program=FILE it first checks that FILE is signed as the updater requires and names the
// notice's version, the one the updater will start.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/signature_file.h"
#include "text/version_number.h"
#include "tools/notice_block.h"
#include "tools/release_command.h"
#include "tools/signed_program.h"

namespace zemvo::tools {
namespace {

// Whether the program at path carries the version; otherwise one line on standard error.
bool programIsVersion(const CommandArgs& args, const std::string& path, const std::string& version,
                      int* code) {
  const std::optional<platform::SignaturePolicy> policy = signaturePolicyFrom(args, "notice");
  if (!policy) {
    *code = 2;
    return false;
  }
  const platform::SignatureCheck check = platform::verifySignatureOfFile(path, *policy);
  *code = 1;
  if (check.verdict != platform::SignatureVerdict::verified) {
    std::fprintf(stderr, "zemvo-release notice: %s: %s\n", path.c_str(), check.reason.c_str());
    return false;
  }
  if (check.version.empty()) {
    std::fprintf(stderr, "zemvo-release notice: %s names no signed version\n", path.c_str());
    return false;
  }
  if (!sameVersion(check.version, Text(std::string_view(version)))) {
    std::fprintf(stderr, "zemvo-release notice: %s is signed as version %s, not %s\n", path.c_str(),
                 check.version.c_str(), version.c_str());
    return false;
  }
  return true;
}

int runNotice(const CommandArgs& args) {
  if (refuseUnknownOptions(args, "notice",
                           {"name", "version", "status", "address", "website", "notes", "program",
                            "publisher", "trust-anchors"})) {
    return 2;
  }
  for (const char* option : {"name", "version", "status", "address", "website", "notes"}) {
    if (!hasOption(args, option)) {
      std::fprintf(stderr, "zemvo-release notice: --%s= is missing\n", option);
      return 2;
    }
  }
  if (!positionalArgs(args).empty()) {
    std::fprintf(stderr, "zemvo-release notice: unexpected argument '%s'\n",
                 positionalArgs(args).front().c_str());
    return 2;
  }
  if (hasOption(args, "program")) {
    int code = 0;
    if (!programIsVersion(args, optionValue(args, "program"), optionValue(args, "version"),
                          &code)) {
      return code;
    }
  }
  const std::string notesFile = optionValue(args, "notes");
  // The argument is UTF-8 on both systems; a path made from it is the wide one on Windows.
  std::ifstream in(std::filesystem::path(std::u8string(notesFile.begin(), notesFile.end())),
                   std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "zemvo-release notice: cannot read the notes file '%s'\n",
                 notesFile.c_str());
    return 1;
  }
  const std::string notes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  NoticeValues values;
  values.name = optionValue(args, "name");
  values.version = optionValue(args, "version");
  values.status = optionValue(args, "status");
  values.address = optionValue(args, "address");
  values.website = optionValue(args, "website");
  values.notes = notesWithBreaks(notes);
  const NoticeBlock block = buildNoticeBlock(values);
  if (!block.ok) {
    std::fprintf(stderr, "zemvo-release notice: %s\n", block.error.c_str());
    return 1;
  }
  std::fwrite(block.html.data(), 1, block.html.size(), stdout);
  return 0;
}

const ReleaseCommandRegistration kNotice({
    "notice",
    "notice --name=N --version=V --status=S --address=URL --website=W --notes=FILE "
    "[--program=FILE [--publisher=NAME] [--trust-anchors=FILE]]",
    runNotice,
    "prints the release notice block that the updater reads back into exactly these six values",
});

}  // namespace
}  // namespace zemvo::tools
