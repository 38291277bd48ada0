// The commands' options: "--name=value" and "--flag" among the positional arguments, read the
// same way by every command, and refused the same way when unknown or in the wrong form.
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "state/settings.h"
#include "tools/release_command.h"

namespace zemvo::tools {
namespace {

enum class OptionForm { value, flag, notShown };

struct ShownOption {
  OptionForm form = OptionForm::notShown;
  std::string_view text;  // as the usage line shows it: "--output=FILE", "--replace"
};

// How the command's usage line shows "--name": followed by '=' it takes a value; followed by
// a space, a ']' or the end it is a flag.
ShownOption optionInUsage(const char* command, std::string_view name) {
  for (const ReleaseCommand& registered : releaseCommands()) {
    if (std::string_view(registered.name) != command) continue;
    const std::string_view usage = registered.usage;
    const std::string option = "--" + std::string(name);
    for (std::size_t at = usage.find(option); at != std::string_view::npos;
         at = usage.find(option, at + 1)) {
      const std::size_t after = at + option.size();
      const std::string_view text = usage.substr(at, usage.find_first_of(" ]", at) - at);
      if (after == usage.size() || usage[after] == ' ' || usage[after] == ']') {
        return {OptionForm::flag, text};
      }
      if (usage[after] == '=') return {OptionForm::value, text};
    }
  }
  return {};
}

}  // namespace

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
    const std::size_t equals = arg.find('=');
    const std::string name = arg.substr(2, equals - 2);
    if (std::find(known.begin(), known.end(), name) == known.end()) {
      std::fprintf(stderr, "zemvo-release %s: unknown option '--%s'\n", command, name.c_str());
      return true;
    }
    const ShownOption shown = optionInUsage(command, name);
    if (shown.form == OptionForm::value && equals == std::string::npos) {
      std::fprintf(stderr, "zemvo-release %s: '--%s' needs a value: %.*s\n", command, name.c_str(),
                   static_cast<int>(shown.text.size()), shown.text.data());
      return true;
    }
    if (shown.form == OptionForm::flag && equals != std::string::npos) {
      std::fprintf(stderr, "zemvo-release %s: '--%s' takes no value\n", command, name.c_str());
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
