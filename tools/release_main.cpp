// zemvo-release: the publisher's tool. Dispatches to the registered commands.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/process_heap.h"
#include "platform/system.h"
#include "tools/release_command.h"

namespace zemvo::tools {
namespace {

// Each command adds itself to one shared list while static objects are set up, before main runs;
// main then looks up its first argument by name there, passes the rest to that command and returns
// its result as the exit code. The list is a static inside a function because C++ leaves the
// set-up order of different source files open, so whichever registration comes first must find it
// built. The option helpers keep no state; commands call them on the arguments they were given.
std::vector<ReleaseCommand>& registry() {
  static std::vector<ReleaseCommand> commands;
  return commands;
}

void printUsage(std::FILE* out) {
  std::fputs(
      "usage: zemvo-release COMMAND [ARGS]\n"
      "The publisher's tool of the Zemvo updater: writes and checks what the updater reads.\n"
      "\n",
      out);
  for (const ReleaseCommand& command : registry()) {
    std::fprintf(out, "  zemvo-release %s\n      %s\n", command.usage, command.summary);
  }
  std::fputs(
      "  zemvo-release --help\n      shows this text\n"
      "  zemvo-release --version\n      shows the version\n"
      "\n"
      "Exit code: 0 done, 1 failed (one line on standard error says why), 2 a usage mistake.\n",
      out);
}

}  // namespace

ReleaseCommandRegistration::ReleaseCommandRegistration(const ReleaseCommand& command) {
  registry().push_back(command);
}

const std::vector<ReleaseCommand>& releaseCommands() { return registry(); }

}  // namespace zemvo::tools

int main(int argc, char** argv) {
  // fetch runs a thread per connection.
  zemvo::platform::shareOneHeapAmongThreads();
  using namespace zemvo::tools;
  // UTF-8 on both targets (on Windows argv holds the ANSI code page).
  const std::vector<std::string> args = zemvo::platform::commandLineArguments(argc, argv);
  if (args.size() < 2 || args[1] == "--help") {
    printUsage(args.size() < 2 ? stderr : stdout);
    return args.size() < 2 ? 2 : 0;
  }
  if (args[1] == "--version") {
    std::fputs("zemvo-release " ZEMVO_VERSION "\n", stdout);
    return 0;
  }
  for (const ReleaseCommand& command : releaseCommands()) {
    if (args[1] == command.name) return command.run(CommandArgs(args.begin() + 2, args.end()));
  }
  std::fprintf(stderr, "zemvo-release: unknown command '%s'\n", args[1].c_str());
  printUsage(stderr);
  return 2;
}
