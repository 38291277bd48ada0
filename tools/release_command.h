// The commands of zemvo-release, the publisher's tool beside the updater.
//
// Each command lives in a file of its own (tools/release_<name>.cpp) and registers itself
// with a static ReleaseCommandRegistration; main dispatches on the first argument and prints
// --help from the registrations. The option helpers are in tools/command_options.cpp.
// A command runs on the main thread, gets the arguments after its name and returns the
// process's exit code: 0 for success, 2 for a usage mistake, another non-zero code with one
// line on standard error naming the cause otherwise.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wire/proxy.h"

namespace zemvo::tools {

using CommandArgs = std::vector<std::string>;
using CommandRun = int (*)(const CommandArgs& args);

struct ReleaseCommand {
  const char* name;
  const char* usage;  // one line: "fetch URL [--output=FILE] ..."
  CommandRun run;
  const char* summary;  // what the command does, one line for --help
};

struct ReleaseCommandRegistration {
  explicit ReleaseCommandRegistration(const ReleaseCommand& command);
};

const std::vector<ReleaseCommand>& releaseCommands();

// "--name=value" in args: the value, or `fallback` when the option is absent. The last one
// given wins.
std::string optionValue(const CommandArgs& args, const std::string& name,
                        const std::string& fallback = {});
bool hasOption(const CommandArgs& args, const std::string& name);
// The arguments that do not start with "--".
CommandArgs positionalArgs(const CommandArgs& args);
// True, after one line on standard error ("zemvo-release COMMAND: unknown option '--x'"),
// when args hold an option whose name is not among `known`, or one given in the other form
// than the command's usage line shows it: "--name=VALUE" there needs a value ("--name"
// alone would read as an empty one), "[--name]" there is a flag and takes none.
bool refuseUnknownOptions(const CommandArgs& args, const char* command,
                          std::initializer_list<std::string_view> known);

// The value of --proxy=system|direct|URL, the updater's built-in setting when absent; nullopt,
// after one line on standard error (without the value, which may hold a password), when the
// value is none of the setting's forms.
std::optional<ProxyAccess> proxyOption(const CommandArgs& args, const char* command);

}  // namespace zemvo::tools
