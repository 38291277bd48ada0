// A program file held open from its verification until its start, so that the bytes that
// were verified are the bytes that run.
//
// Windows: the file is opened with sharing that denies writing and deleting; the signature
// is Authenticode (WinVerifyTrust on the open handle, then the signer chain's trust status);
// the start is CreateProcessW on the command line while the handle is held; paths and the
// command line go to the wide API converted exactly from code page 936, and a path whose bytes
// are no code page 936 text opens nothing. Linux: the
// descriptor is verified (an appended CMS signature, see docs/signing.md) and that same
// descriptor is started (fexecve), never the path again.
//
// Threads: any thread; a ProgramFile is used by one thread at a time. Ownership: a
// ProgramFile owns its handle and closes it when destroyed. Failure: open gives a file that
// is not open; verification gives a reason; a failed start gives false and a reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "text/text.h"

namespace zemvo::platform {

// The largest program file the signature check reads (1 GiB on both platforms); a larger
// file is never verified, so never started.
inline constexpr std::int64_t kLargestVerifiedProgram = std::int64_t{1} << 30;

// The longest version a program's signature may name (printable ASCII, no space).
inline constexpr std::size_t kLongestSignedVersion = 64;

class ProgramFile {
 public:
  ProgramFile() = default;
  // path in the system's Windows form (code page 936, backslashes), as the command line
  // names the program: when the last name of the path has no extension, ".exe" is appended,
  // the rule by which Windows finds a program from a command line. Only a regular file opens.
  static ProgramFile open(const Text& path);
  // A finished download under its temporary name, to be verified and then placed or
  // removed through the same handle: the path exactly as given (no ".exe" rule). Windows
  // adds DELETE access to the handle (still sharing reading only), so the file can be
  // renamed and removed through it and by nobody else.
  static ProgramFile openDownloaded(const Text& path);

  // Gives the held file the name `to` (the same folder), replacing a file of that name.
  // Windows: through the handle (SetFileInformationByHandle, FileRenameInfo); the older
  // file is not replaced when it is held open (a running program) or read-only. Linux: the
  // path is renamed only while it names the held file, exchanged with an older file in one
  // step, and the name `to` is checked to name the held file afterwards: a file swapped in
  // between is never placed, and the exchange is undone, so the older file keeps its name. True
  // when `to` names the held file; path() is then `to`. Only for openDownloaded files.
  bool placeAs(const Text& to);
  // Removes the held file's name (a refused download) and closes it: Windows through the
  // handle; Linux only while the path still names the held file.
  void removeAndClose();

  ProgramFile(ProgramFile&& other) noexcept;
  ProgramFile& operator=(ProgramFile&& other) noexcept;
  ProgramFile(const ProgramFile&) = delete;
  ProgramFile& operator=(const ProgramFile&) = delete;
  ~ProgramFile();

  bool isOpen() const { return handle_ != kClosed; }
  // The path that was opened (with ".exe" where the rule appended it).
  const Text& path() const { return path_; }
  // The platform's handle (a HANDLE on Windows, a descriptor on Linux); for the platform
  // side only.
  std::intptr_t nativeHandle() const { return handle_; }

 private:
  static constexpr std::intptr_t kClosed = -1;
  std::intptr_t handle_ = kClosed;
  Text path_;
};

enum class SignatureVerdict {
  verified,        // signed by the publisher, chain trusted, code signing, valid now
  unreadable,      // not open, empty, not a regular file, cannot be read
  noSignature,     // the file carries no signature
  badSignature,    // the signature does not match the bytes (changed code, data or value)
  untrustedChain,  // the signer's chain does not reach a trust anchor
  notCodeSigning,  // the signer's certificate is not for code signing
  otherPublisher,  // signed and trusted, but by somebody else
  expired,         // a certificate of the chain is not valid at the current time
  otherVersion,    // verified, but not signed as the version the notice promised (hand-over)
};

struct SignatureCheck {
  SignatureVerdict verdict = SignatureVerdict::unreadable;
  Text signer;  // the signer's name where it could be read (code page 936)
  // The version the signature covers (Windows: the version resource's ProductVersion, else
  // its fixed product version; Linux: the signed version attribute); empty when the program
  // names none. Set for a verified file.
  Text version;
  std::string reason;  // one line for people; empty when verified
};

// What a started program must carry. trustAnchorsPem: the PEM certificates that a Linux
// signature's chain must reach (no anchors: nothing verifies); Windows uses the system's
// trust store and ignores it.
struct SignaturePolicy {
  Text publisher;
  std::string trustAnchorsPem;
};

SignatureCheck verifyProgramSignature(const ProgramFile& file, const SignaturePolicy& policy);

// Starts the program held by file with commandLine (the path in double quotes and nothing
// else). Windows: CreateProcessW with no application name, the command line, handles not
// inherited, STARTF_USESHOWWINDOW with SW_SHOWNORMAL, then WaitForInputIdle for at most
// 1000 ms and both handles closed. Linux: a child that runs fexecve on the descriptor with
// argv[0] the POSIX path; a start that fails after fork is seen through a close-on-exec
// pipe and counts as a failed start. True when the new process runs.
bool startProgram(const ProgramFile& file, const Text& commandLine, std::string* error);

const char* signatureVerdictName(SignatureVerdict verdict);

}  // namespace zemvo::platform
