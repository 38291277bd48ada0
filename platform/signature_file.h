// The program signature seen from the publisher's side: verifying a file named by a path
// (zemvo-release verify, the tests) and appending the Linux signature (zemvo-release sign).
//
// verifySignatureOfFile opens the path read-only, verifies through that open handle exactly
// as verifyProgramSignature (program_file.h) does for the updater, and closes it. The path
// is a command-line argument in UTF-8 (commandLineArguments), opened on Windows through the
// wide API, so a name outside code page 936 opens too; no ".exe" is appended. Any thread;
// no state is kept.
//
// appendSignature (Linux): reads the program, signs exactly its bytes with a detached CMS
// SignedData (SHA-256, the signer's certificate and the chain's certificates included) and
// writes program + signature + trailer (docs/signing.md) to the output, through a temporary
// file in the output's folder renamed into place: a failure never leaves a half-written
// output. A program that already carries a signature is refused unless `replace`, which
// signs the bytes before the old signature. Windows programs are signed with osslsigncode:
// there appendSignature refuses and says so. Failure: false and one line in *error.
#pragma once

#include <string>

#include "platform/program_file.h"

namespace zemvo::platform {

SignatureCheck verifySignatureOfFile(const std::string& nativePath, const SignaturePolicy& policy);

struct SignRequest {
  std::string keyPath;    // PEM private key of the signer
  std::string certPath;   // PEM certificate of the signer (code signing)
  std::string chainPath;  // PEM intermediates to include; empty = none
  std::string inputPath;
  std::string outputPath;  // may equal inputPath
  bool replace = false;
  // The program's version, signed with it (a signed attribute; docs/signing.md); empty for
  // none. The updater starts a program only when it names the notice's version.
  std::string version;
};

bool appendSignature(const SignRequest& request, std::string* error);

// The reason line of a verdict ("no signature", "chain not trusted", ...); verifications
// may add a detail after ": ".
const char* signatureVerdictReason(SignatureVerdict verdict);
// A refusal with its verdict's reason line, and the detail after ": " when given.
SignatureCheck refusedSignature(SignatureVerdict verdict, const std::string& detail = {});

}  // namespace zemvo::platform
