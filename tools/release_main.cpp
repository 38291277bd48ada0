// zemvo-release: the publisher's tool. Dispatches to the registered commands.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/release_command.h"

namespace zemvo::tools {
namespace {

std::vector<ReleaseCommand>& registry() {
  static std::vector<ReleaseCommand> commands;
  return commands;
}

void printUsage(std::FILE* out) {
  std::fputs("usage: zemvo-release COMMAND [ARGS]\n", out);
  for (const ReleaseCommand& command : registry()) {
    std::fprintf(out, "  zemvo-release %s\n", command.usage);
  }
}

}  // namespace

ReleaseCommandRegistration::ReleaseCommandRegistration(const ReleaseCommand& command) {
  registry().push_back(command);
}

const std::vector<ReleaseCommand>& releaseCommands() { return registry(); }

std::string optionValue(const CommandArgs& args, const std::string& name,
                        const std::string& fallback) {
  const std::string prefix = "--" + name + "=";
  std::string value = fallback;
  for (const std::string& arg : args) {
    if (arg.compare(0, prefix.size(), prefix) == 0) value = arg.substr(prefix.size());
  }
  return value;
}

bool hasOption(const CommandArgs& args, const std::string& name) {
  const std::string flag = "--" + name;
  for (const std::string& arg : args) {
    if (arg == flag || arg.compare(0, flag.size() + 1, flag + "=") == 0) return true;
  }
  return false;
}

CommandArgs positionalArgs(const CommandArgs& args) {
  CommandArgs result;
  for (const std::string& arg : args) {
    if (arg.compare(0, 2, "--") != 0) result.push_back(arg);
  }
  return result;
}

}  // namespace zemvo::tools

int main(int argc, char** argv) {
  using namespace zemvo::tools;
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0) {
    printUsage(argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  for (const ReleaseCommand& command : releaseCommands()) {
    if (std::strcmp(argv[1], command.name) == 0) {
      return command.run(CommandArgs(argv + 2, argv + argc));
    }
  }
  std::fprintf(stderr, "zemvo-release: unknown command '%s'\n", argv[1]);
  printUsage(stderr);
  return 2;
}
