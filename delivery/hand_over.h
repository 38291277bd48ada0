// The hand-over: when the update's download is over, the new program file is verified,
// and only when it is verified the player is ended and the file started; then the updater
// ends with exit code 0. When nothing was started the hand-over shows why and returns: the
// window stays until the user closes it.
//
//   1. The program path (run directory, '\', releaseName; the platform's rule appends
//      ".exe" when the last name has no extension) and its command line (the path in
//      double quotes, nothing else).
//   2. The file is opened and verified, and held open until the new process exists, so
//      the verified bytes are the bytes that run (platform/program_file.h); its signature
//      must name the notice's version (releaseVersion).
//   3. Only for a verified file, and only while the program is not ending: the player
//      (mainExeName) is ended, 500 ms pass, its end is finished, and the file is started
//      (platform/process.h). A close from the player's end on waits until the start is
//      done (delivery/hand_over_gate.h).
//   4. Only once the new program was started: endProgram(0), from this thread.
// An unverified or missing file leaves the player running and starts nothing: the window
// says that the file failed its check (delivery/update_status.h); a verified file that
// cannot take its name or fails to start ends nothing more and is shown as a failed start.
// Each outcome writes one line to standard error, the path in the platform's own form.
//
// Threads: called on a thread that is not the main one (the download task's), after the
// fields it reads (mainExeName, releaseName, releaseVersion) are written; once the new program
// runs it never returns, the main thread runs the orderly end. Ownership: handOver reads
// updaterState and changes nothing in it.
#pragma once

#include <functional>

#include "platform/program_file.h"
#include "text/text.h"

namespace zemvo {

// The hand-over of the release named by updaterState.releaseName, in the run directory.
void handOver();

// The hand-over of a finished download that still has its temporary name (downloaded,
// the exact path in the Windows form) and is meant to become target. The file is opened
// once and verified through that handle. Refused: it is removed, and a file already at the
// target (an older release) stays as it was. Verified: it takes the target's name through
// the same handle, replacing the older file, or, where that cannot be replaced (a running
// program on Windows), the first free "(N)" name beside it; then the player is ended and
// that same file started.
void handOverDownload(const Text& downloaded, const Text& target);

// The run directory, a backslash and releaseName; an absent releaseName gives the run
// directory and a backslash, which names no program.
Text handOverProgramPath();

// The command line that starts programPath: the path in double quotes.
Text handOverCommandLine(const Text& programPath);

// A verified signature stands only when it names the promised version (the notice's 版本),
// compared as dotted numbers where both are (text/version_number.h), else exactly; a
// program without a signed version, or with another, is refused (otherVersion), like an
// unsigned one. Any other verdict comes back as it is.
platform::SignatureCheck promisedVersionCheck(const platform::SignatureCheck& check,
                                              const Text& promised);

// The steps with the check that decides whether the file is started. handOver uses the
// program signature with the publisher and trust-anchor settings; tests may give another.
using ProgramCheck = std::function<platform::SignatureCheck(const platform::ProgramFile&)>;
void handOverCheckedBy(const Text& programPath, const ProgramCheck& check);
void handOverDownloadCheckedBy(const Text& downloaded, const Text& target,
                               const ProgramCheck& check);

// The points at which tests and the end-to-end suite's updater look into the hand-over:
// before the file is opened and checked, after the check (a download already placed), after
// the player was asked to end (the 500 ms wait follows). The hook runs on the hand-over's
// thread; none is set in the shipped program.
enum class HandOverStep { beforeCheck, afterCheck, afterEnd };
using HandOverStepHook = void (*)(HandOverStep step);
void setHandOverStepHook(HandOverStepHook hook);

}  // namespace zemvo
