// What verify and notice --program share: the signature policy a program is checked against
// (the updater's built-in publisher and trust anchors, or --publisher=NAME and
// --trust-anchors=FILE), and the signed version as the tool prints it.
#pragma once

#include <optional>

#include "platform/program_file.h"
#include "tools/release_command.h"

namespace zemvo::tools {

// The policy from args; nullopt, after one line on standard error, when the publisher has a
// character that code page 936 cannot hold (a usage mistake: exit 2).
std::optional<platform::SignaturePolicy> signaturePolicyFrom(const CommandArgs& args,
                                                             const char* command);

}  // namespace zemvo::tools
