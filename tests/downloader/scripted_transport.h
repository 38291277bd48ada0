// A transfer layer without a network for the engine's tests: a file held in memory, served
// the way a server would (206 for a range, 200 otherwise), with faults chosen per request
// by a script, and a log of every request.
//
// Threads: the transport is called from the task's connection threads at once; the script
// runs on those threads; log and counters are locked. A stall blocks until the transfer is
// cancelled or release() is called.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "downloader/engine.h"
#include "platform/transfer.h"

namespace zemvo::testing {

struct Fault {
  std::int32_t status = 0;  // an error status (404, 503, ...); 0 = none
  std::int32_t retryAfterSeconds = -1;
  bool ignoreRange = false;      // 200 and the whole file to a range request
  std::int64_t shiftRange = 0;   // Content-Range and body start this many bytes off
  std::string etag;              // another ETag than the file's
  std::int64_t totalSize = -2;   // another size than the file's (-2 = the file's)
  std::int64_t dropAfter = -1;   // the connection fails after this many body bytes
  std::int64_t stallAfter = -1;  // the body stops after this many bytes until cancel
  bool stallBeforeHead = false;  // no answer at all until cancel
  // With stallAfter: the body goes on once the server has seen this many requests (not at
  // release()).
  int stallUntilRequests = 0;
  bool deaf = false;        // a stall that does not hear cancel, only release()
  bool timeOut = false;     // the transfer times out before its answer
  int delayPerBlockMs = 0;  // a slow server
  // FTP: the REST for an offset above 0 is accepted, the RETR after it refused (451).
  bool restartRefused = false;
  std::string refused;  // the transfer refuses with these words (trying again cannot help)
};

struct LoggedRequest {
  std::int64_t offset = 0;
  std::int64_t length = -1;
  std::int64_t sent = 0;    // body bytes handed over
  bool turnedAway = false;  // refused for being one connection too many
  Text referer;
  Text userAgent;
  bool ftpBinary = true;
};

class ScriptedServer {
 public:
  explicit ScriptedServer(std::string content);

  std::string content;
  std::string etag = "\"v1\"";
  bool acceptRanges = true;
  bool sizeKnown = true;
  bool ftp = false;  // answers as an FTP transfer does: status 0, no Content-Range
  // Transfers served at once; a request beyond them is turned away (HTTP: this status;
  // FTP: a 421 that says too many connections). -1: no limit; 0: every one is turned away
  // (another client holds them all).
  int connectionLimit = -1;
  std::int32_t limitStatus = 503;
  // A refusal waits (counted as stalled) until releaseRefusals(), so that several arrive
  // together.
  bool holdRefusals = false;
  // Chooses the fault of request number n (0-based, in the order they arrive).
  std::function<Fault(const platform::TransferRequest&, int n)> script;

  downloader::FetchRange transport();
  std::vector<LoggedRequest> log() const;
  std::int64_t bytesSent() const;
  // Waits until at least `count` transfers are stalled; false after a minute.
  bool waitForStalls(int count);
  // Lets every stalled transfer go on (a held refusal waits for releaseRefusals).
  void release();
  void releaseRefusals();
  int stalled() const;
  int turnedAway() const;
  // Refusals handed back to the engine so far (a held one once it was let go).
  int refusalsReturned() const;

 private:
  platform::TransferOutcome serve(const platform::TransferRequest& request,
                                  const platform::TransferSink& sink,
                                  const platform::TransferCancel& cancel);
  bool stall(const platform::TransferCancel& cancel, bool deaf, const bool& released);
  // Waits (counted as stalled) until `requests` have arrived; false when cancelled.
  bool stallUntil(const platform::TransferCancel& cancel, int requests);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<LoggedRequest> log_;
  int stalled_ = 0;
  int underWay_ = 0;
  bool released_ = false;
  bool refusalsReleased_ = false;
  int refusalsReturned_ = 0;
};

}  // namespace zemvo::testing
