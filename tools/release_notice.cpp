// zemvo-release notice: prints the release notice block for the six values.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/notice_block.h"
#include "tools/release_command.h"

namespace zemvo::tools {
namespace {

int runNotice(const CommandArgs& args) {
  if (refuseUnknownOptions(args, "notice",
                           {"name", "version", "status", "address", "website", "notes"})) {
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
    "notice --name=N --version=V --status=S --address=URL --website=W --notes=FILE",
    runNotice,
    "prints the release notice block that the updater reads back into exactly these six values",
});

}  // namespace
}  // namespace zemvo::tools
