// One transfer for the downloader: fetch a byte range of a URL (http, https or ftp) into a
// sink, stoppable from another thread.
//
// The downloader's engine (downloader/) plans the parts, retries and writes the file; this
// layer only opens one connection, asks for the range, reports the answer's head once and
// hands the body over in order, as it arrives. Linux carries it with libcurl, Windows with
// WinINet bound by name.
//
// Threads: fetchRange blocks its caller's thread for the whole transfer; calls on different
// threads are independent. TransferCancel::cancel may be called from any thread at any
// time; fetchRange then returns promptly (within about 100 ms) with `cancelled`, and
// calls none of the sink's routines after cancel has returned.
// Ownership: the request and the cancel token are the caller's and must outlive the call;
// every platform handle is owned inside the call and closed before it returns.
// Redirects are followed inside the transfer (at most 10), each under redirectAllowed of
// http/secure_redirect.h: a transfer that started over https never continues over http.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "text/text.h"

namespace zemvo::platform {

struct TransferRequest {
  Text url;      // code page 936, as the task record gives it
  Text referer;  // sent as the Referer line; empty = none
  Text userAgent;
  Text proxy;  // "host:port" of an HTTP proxy; empty = direct
  Text ftpUser;
  Text ftpPassword;
  bool ftpBinary = true;  // TYPE I, else TYPE A
  // The range wanted: from `offset`, `length` bytes; length -1 = to the end. With offset 0
  // and length -1 no range is asked for (a plain GET, or RETR without REST).
  std::int64_t offset = 0;
  std::int64_t length = -1;
  std::int32_t connectTimeoutMs = 20000;
  std::int32_t sendTimeoutMs = 20000;
  // A transfer that receives nothing for this long fails with `timedOut`.
  std::int32_t receiveTimeoutMs = 20000;
  // At most this many bytes are handed to the sink in one call (at most 20480).
  std::int32_t receiveBlockSize = 20480;
};

// The head of the final answer, after redirects.
struct TransferHead {
  // The HTTP status (200, 206, 404, ...); for FTP 226-style success this is 0 and `ftp` is
  // true.
  std::int32_t status = 0;
  bool ftp = false;
  // True when the server sends exactly the range asked for (206 with a Content-Range, or
  // an FTP REST that was accepted); false when it sends the whole file from its first byte.
  bool partial = false;
  // From Content-Range "bytes first-last/total" of a 206; -1 where not given.
  std::int64_t rangeFirst = -1;
  std::int64_t rangeLast = -1;
  // The size of the whole file: the total of Content-Range, else Content-Length of a 200,
  // else the FTP SIZE; -1 when the server does not tell it (chunked, no SIZE).
  std::int64_t totalSize = -1;
  // Bytes this answer's body will carry, when known (Content-Length); else -1.
  std::int64_t bodyLength = -1;
  bool acceptRanges = false;  // "Accept-Ranges: bytes", or FTP REST supported
  std::string etag;           // as sent, quotes included; empty when absent
  std::string lastModified;   // as sent; for FTP the MDTM answer; empty when absent
  // Seconds of Retry-After on a 503 or 429 (the delay-seconds form or an HTTP date turned
  // into seconds from now); -1 when absent.
  std::int32_t retryAfterSeconds = -1;
};

// Receives one transfer. onHead runs once, before any body byte; returning false abandons
// the transfer (the result is `abandoned`). onData gets the body bytes in order, at most
// receiveBlockSize at a time; returning false abandons the transfer too. Both run on the
// thread of fetchRange. Neither is called for a body of an error status (4xx, 5xx).
struct TransferSink {
  std::function<bool(const TransferHead& head)> onHead;
  std::function<bool(const char* data, std::size_t size)> onData;
};

class TransferCancel {
 public:
  void cancel() { cancelled_.store(true); }
  bool cancelled() const { return cancelled_.load(); }

 private:
  std::atomic<bool> cancelled_{false};
};

enum class TransferResult {
  complete,   // every byte of the answer's body arrived (a 2xx answer)
  httpError,  // the final answer had a status of 300 or more; head.status says which
  failed,     // no connection, a reset, a cut body, a TLS or FTP failure
  timedOut,   // connect or receive timeout
  abandoned,  // the sink said stop
  cancelled,  // TransferCancel::cancel
  refused,    // the request was not made: an unsupported scheme, a redirect to http
};

struct TransferOutcome {
  TransferResult result = TransferResult::failed;
  TransferHead head;          // as far as it arrived
  std::int64_t received = 0;  // body bytes handed to the sink
  std::string error;          // one short line for people (never holds the password)
};

TransferOutcome fetchRange(const TransferRequest& request, const TransferSink& sink,
                           const TransferCancel& cancel);

}  // namespace zemvo::platform
