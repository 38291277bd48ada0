// zemvo-release: the publisher's tool. Dispatches to the registered commands.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/system.h"
#include "state/settings.h"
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

bool refuseUnknownOptions(const CommandArgs& args, const char* command,
                          std::initializer_list<std::string_view> known) {
  for (const std::string& arg : args) {
    if (arg.compare(0, 2, "--") != 0) continue;
    const std::string name = arg.substr(2, arg.find('=') - 2);
    if (std::find(known.begin(), known.end(), name) == known.end()) {
      std::fprintf(stderr, "zemvo-release %s: unknown option '--%s'\n", command, name.c_str());
      return true;
    }
  }
  return false;
}

std::optional<ProxyAccess> proxyOption(const CommandArgs& args, const char* command) {
  if (!hasOption(args, "proxy")) return settings().proxy;
  std::optional<ProxyAccess> access = parseProxySetting(optionValue(args, "proxy"));
  if (!access) {
    std::fprintf(stderr,
                 "zemvo-release %s: the value of '--proxy' is none of system, direct or "
                 "http://[USER[:PASSWORD]@]HOST[:PORT]\n",
                 command);
  }
  return access;
}

}  // namespace zemvo::tools

int main(int argc, char** argv) {
  using namespace zemvo::tools;
  // UTF-8 on both targets (on Windows argv holds the ANSI code page).
  const std::vector<std::string> args = zemvo::platform::commandLineArguments(argc, argv);
  if (args.size() < 2 || args[1] == "--help") {
    printUsage(args.size() < 2 ? stderr : stdout);
    return args.size() < 2 ? 2 : 0;
  }
  for (const ReleaseCommand& command : releaseCommands()) {
    if (args[1] == command.name) return command.run(CommandArgs(args.begin() + 2, args.end()));
  }
  std::fprintf(stderr, "zemvo-release: unknown command '%s'\n", args[1].c_str());
  printUsage(stderr);
  return 2;
}
