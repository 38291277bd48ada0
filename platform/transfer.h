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
// time; fetchRange then returns promptly (within about 100 ms) with `cancelled`, and starts
// no sink routine once it has seen the cancel. A routine already running when cancel is
// called runs to its end (fetchRange cannot cut the sink's own code short), so the sink must
// stay valid until fetchRange has returned. (Windows: a read blocked in WinINet is left to a
// thread of the transfer, which ends by itself and never touches the sink.)
// Ownership: the request and the cancel token are the caller's and must outlive the call;
// every platform handle is owned inside the call and closed before it returns. A connection
// whose answer was read to its end may stay open for the calling thread's next transfer to
// the same server (Linux: a libcurl share per calling thread; Windows: WinINet's own pool);
// one abandoned, cut or cancelled part-way is closed.
// Every HTTP request says "Accept-Encoding: identity"; an answer in another content
// encoding is refused, never decoded.
// Redirects are followed inside the transfer (at most 10, or maxRedirects), each under
// redirectAllowed of wire/secure_redirect.h: a transfer that started over https never continues
// over http.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "text/text.h"
#include "wire/proxy.h"

namespace zemvo::platform {

struct TransferRequest {
  Text url;      // code page 936, as the task record gives it
  Text referer;  // sent as the Referer line; empty = none
  Text userAgent;
  Text proxy;  // "host:port" of an HTTP proxy; empty: as `access` says
  // How an http or https transfer goes when `proxy` is empty. FTP always goes direct.
  ProxyAccess access;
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
  // Redirects followed at most (never more than 10); one more ends the transfer as failed.
  std::int32_t maxRedirects = 10;
};

// The head of the final answer, after redirects.
struct TransferHead {
  // The HTTP status (200, 206, 404, ...). FTP: `ftp` is true and this is 0, or after a
  // refusal the server's reply code (530 not logged in, 550 no such file, ...).
  std::int32_t status = 0;
  bool ftp = false;
  // True when the server sends exactly the range asked for (206 with a Content-Range, or
  // an FTP REST that was accepted); false when it sends the whole file from its first byte.
  // FTP: an accepted REST for an offset above 0; for offset 0 with a length, true too (the
  // transfer itself stops after `length` bytes). TYPE A never uses REST (its byte counts
  // depend on line ends, and servers refuse it): always the whole file, partial false.
  bool partial = false;
  // From Content-Range "bytes first-last/total" of a 206; -1 where not given.
  std::int64_t rangeFirst = -1;
  std::int64_t rangeLast = -1;
  // The size of the whole file: the total of Content-Range, else Content-Length of a 200,
  // else the FTP SIZE; -1 when the server does not tell it (chunked, no SIZE).
  std::int64_t totalSize = -1;
  // Bytes this answer's body will carry, when known (Content-Length); else -1.
  std::int64_t bodyLength = -1;
  // "Accept-Ranges: bytes"; FTP: the server accepted a REST in this transfer (a TYPE I
  // transfer from offset 0 asks "REST 0" to find out).
  bool acceptRanges = false;
  std::string etag;          // as sent, quotes included; empty when absent
  std::string lastModified;  // as sent; empty when absent (and always for FTP)
  // Seconds of Retry-After on a 503 or 429 (the delay-seconds form or an HTTP date turned
  // into seconds from now); -1 when absent.
  std::int32_t retryAfterSeconds = -1;
  // The address that gave this answer when redirects led to it, as it went on the wire
  // (UTF-8, percent-encoded); empty when the request's own address answered.
  std::string finalUrl;
};

// Receives one transfer. onHead runs once, before any body byte; returning false abandons
// the transfer (the result is `abandoned`). onData gets the body bytes in order, at most
// receiveBlockSize at a time; returning false abandons the transfer too. Both run on the
// thread of fetchRange. onData is never called for the body of a status of 300 or more,
// nor for a 206 whose Content-Range is not the range asked for (that transfer is `failed`
// after onHead; head.partial is then false and rangeFirst/rangeLast say what was sent).
// onHead is not called when no answer arrived at all (no connection, a refused redirect).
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
  failed,     // no connection, a reset, a cut body, a wrong Content-Range, TLS, FTP replies
  timedOut,   // connect or receive timeout
  abandoned,  // the sink said stop
  cancelled,  // TransferCancel::cancel
  // Trying again cannot help: the request was not made (an unsupported scheme, a redirect
  // the secure rule forbids), or the peer cannot be trusted (a certificate that no authority
  // vouches for, or one for another host name), or the answer is in an encoding the file
  // cannot be written from. `error` names the cause.
  refused,
};

struct TransferOutcome {
  TransferResult result = TransferResult::failed;
  TransferHead head;          // as far as it arrived
  std::int64_t received = 0;  // body bytes handed to the sink
  std::string error;          // one short line for people (never holds the password)
  // The server turned this connection away for being one too many of this client's: an FTP
  // 421, or an FTP 530 that says so. (An HTTP 503 or 429 says no more than that the server is
  // busy; the engine judges it by whether another of its connections is being served.)
  bool tooManyConnections = false;
  // FTP: the server accepted the REST for a later offset, then refused the RETR after it.
  // The server does not resume after all: the file can only be had from byte 0.
  bool restartRefused = false;
  // The secure connection could not be set up (a failed TLS handshake: no common version or
  // cipher, a server that does not speak TLS at all); a certificate that is refused is
  // `refused` instead.
  bool secureFailed = false;
};

TransferOutcome fetchRange(const TransferRequest& request, const TransferSink& sink,
                           const TransferCancel& cancel);

// Waits until no thread of an earlier transfer is still inside the network library, or
// until deadline; false when one still is. Windows: a transfer cut short on the caller's side
// leaves its blocked call to its own thread, which closes its handles and ends when that call
// returns (with data, or at WinINet's timeouts); the end of a program waits for these.
// Linux: every transfer runs on its caller's thread, so there is never one; always true.
bool waitForTransferThreads(std::chrono::steady_clock::time_point deadline);

}  // namespace zemvo::platform
