// zemvo-release sign: appends the Linux program signature (docs/signing.md) to a file.
// Windows programs carry Authenticode signatures, made with osslsigncode. --version=V signs
// the program's version with it; the updater starts only the version the notice promises.
#include <cstdio>
#include <string>

#include "platform/signature_file.h"
#include "tools/release_command.h"

namespace zemvo::tools {
namespace {

int runSign(const CommandArgs& args) {
  const CommandArgs files = positionalArgs(args);
  platform::SignRequest request;
  request.keyPath = optionValue(args, "key");
  request.certPath = optionValue(args, "cert");
  request.chainPath = optionValue(args, "chain");
  request.replace = hasOption(args, "replace");
  request.version = optionValue(args, "version");
  if (refuseUnknownOptions(args, "sign", {"key", "cert", "chain", "output", "replace", "version"}))
    return 2;
  if (files.size() != 1 || request.keyPath.empty() || request.certPath.empty() ||
      (hasOption(args, "version") && request.version.empty())) {
    std::fputs(
        "usage: zemvo-release sign --key=KEY.pem --cert=CERT.pem [--chain=CHAIN.pem] FILE "
        "[--output=OUT] [--replace] [--version=V]\n",
        stderr);
    return 2;
  }
  request.inputPath = files[0];
  request.outputPath = optionValue(args, "output", files[0]);
  std::string error;
  if (!platform::appendSignature(request, &error)) {
    std::fprintf(stderr, "zemvo-release sign: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

const ReleaseCommandRegistration registration{
    {"sign",
     "sign --key=KEY.pem --cert=CERT.pem [--chain=CHAIN.pem] FILE [--output=OUT] [--replace] "
     "[--version=V]",
     runSign, "appends the Linux program signature to a program file"}};

}  // namespace
}  // namespace zemvo::tools
