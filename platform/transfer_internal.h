// The transfer core, what both transfer back ends share (portable: platform/transfer.cpp,
// transfer_walk.cpp, ftp_reply.cpp): the URL in its wire form, the reading of an answer's
// head and the range asked for, the redirect walk, the FTP replies and login, and the
// outcomes both name alike. A back end does only one exchange at a time (sends one request,
// delivers the head and the body, reports how it ended); the core decides the rest. Only the
// platform files of the transfer include this, and the tests and the fuzzer of the core.
// Pure functions (the walk calls the back end's exchange on its caller's thread): any
// thread, no state.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/transfer.h"
#include "wire/secure_redirect.h"

namespace zemvo::platform::transfer_detail {

enum class Scheme { http, https, ftp, unknown };

// A URL taken apart in its wire form.
struct WireUrl {
  Scheme scheme = Scheme::unknown;
  std::string url;     // the whole URL as sent: UTF-8, percent-encoded, no fragment
  std::string host;    // without brackets or port
  int port = 0;        // the given port, else the scheme's
  std::string object;  // path and query, "/" at least
  std::string user;    // from "user:password@" in the URL; empty when absent
  std::string password;
};

// s without the spaces and tabs before it and the spaces, tabs and line ends after it.
std::string_view trimmed(std::string_view s);
// A decimal number of 1 to 18 digits filling the whole text; false for any other text.
bool readDecimal(std::string_view s, std::int64_t& out);

// The code page 936 URL as it goes on the wire: UTF-8, with every byte of 0x80 or more, every
// control byte and the space percent-encoded, and any "#fragment" dropped.
std::string wireForm(const Text& url);

// Splits a wire-form URL; scheme `unknown` (or an empty host) when it cannot be used.
WireUrl parseWireUrl(std::string_view url);

// The coding named by a "Content-Encoding: x" header line, when it is one other than
// identity; empty for any other line. The file is written from the bytes as sent, so an
// encoded answer is refused (refused, before any body byte reaches the sink), never decoded.
std::string contentEncodingOf(std::string_view line);
// The refusal's error text for such an answer.
std::string encodedAnswerError(const std::string& encoding);

// One FTP reply: its code, its text, and whether it turns this client away for being one
// connection too many (a 421, or a 530 whose text speaks of too many or the maximum number of
// connections, clients, users or sessions).
struct FtpReply {
  std::int32_t code = 0;  // 0: no reply code in the text
  std::string text;       // after the code, trimmed; at most 200 bytes
  bool tooManyConnections = false;
};
// The reply in text (one line, or the lines of a multi-line reply: the last one counts).
FtpReply readFtpReply(std::string_view text);
// "FTP 421 too many connections from this address": the reply as the server gave it.
std::string ftpReplyError(const FtpReply& reply);
// The size that a "213 <size>" reply to SIZE states; -1 for any other reply.
std::int64_t ftpSizeOf(const FtpReply& reply);
// Whether the reply accepts a REST ("350 Restarting at n").
inline bool restAccepted(const FtpReply& reply) { return reply.code == 350; }

// Who logs in: the request's user and password; else the URL's own "user:password@"
// (percent-decoded); else "anonymous" with the request's password, or "anonymous@".
struct FtpLogin {
  std::string user;
  std::string password;
};
FtpLogin ftpLogin(const TransferRequest& request, const WireUrl& url);

// The range an FTP transfer asks for: the request's in TYPE I (offset at least 0); TYPE A
// never resumes, since its byte counts depend on the line ends: the whole file (0, -1).
struct FtpRange {
  std::int64_t offset = 0;
  std::int64_t length = -1;
};
FtpRange ftpRangeOf(const TransferRequest& request);

// An FTP head for the range that goes out (offset and length after REST's answer): partial
// for an offset above 0 or a length; the body's length is the length asked for, else what
// SIZE's total leaves from the offset, else -1.
void settleFtpHead(TransferHead& head, std::int64_t offset, std::int64_t length);

// The file's name for SIZE and RETR: the URL's object percent-decoded, without its query.
std::string ftpPath(const WireUrl& url);

// A CR, LF or NUL in the file's name or the login would end the command it is part of and
// start another of the URL's making: such a transfer is refused before it connects.
std::optional<TransferOutcome> ftpLineBreakRefusal(std::string_view path, const FtpLogin& login);

// The judgement both sides give a refusal of 400 or more that ended an FTP transfer, when it
// is one of the two kinds the engine acts on: a connection too many (tooManyConnections), or
// a RETR refused right after a REST above 0 was accepted (restartRefused: the server does not
// resume after all). Both are `failed`, named by the reply; nothing for any other reply.
std::optional<TransferOutcome> ftpRefusal(const FtpReply& reply, bool afterAcceptedRest,
                                          std::int64_t restOffset, const TransferHead& head);

// "redirect from https to http refused": a redirect the secure rule (or the schemes the
// transfer speaks) forbids (redirectRefusal of wire/secure_redirect.h).
inline std::string redirectRefusedError(std::string_view from, std::string_view to) {
  return redirectRefusal(from, to);
}

// The Referer line for one request of a transfer that began at `first`: the referer as given
// while the request stays on the origin (scheme, host, port) of `first`; after a redirect to
// another origin only the referer's own origin ("https://host:8443/"), as browsers send it
// across origins, so the path and query of the address never go to another server. Empty
// when the referer has no origin to give (then none is sent).
std::string refererFor(const std::string& referer, const WireUrl& first, const WireUrl& target);

// The "a-b" / "a-" value of the range wanted; empty when none is asked for (offset 0 and
// length -1).
std::string rangeSpec(const TransferRequest& request);

// Reads an HTTP status line ("HTTP/1.1 206 Partial Content") into head.status; false when
// the line is not one.
bool readStatusLine(std::string_view line, TransferHead& head);

// Reads one header line ("Name: value") of the answer into head: Content-Range,
// Content-Length, Accept-Ranges, ETag, Last-Modified, Retry-After. Other lines are ignored.
// nowUnixSeconds turns a Retry-After date into seconds from now.
void readHeaderLine(std::string_view line, TransferHead& head, std::int64_t nowUnixSeconds);

// After the last header line: works out partial and totalSize of an HTTP answer for the
// range the request asked for.
void settleHttpHead(TransferHead& head, const TransferRequest& request);

// Retry-After's value in seconds: delay-seconds, or an HTTP date (IMF-fixdate, RFC 850 or
// asctime form) minus now, at least 0; -1 when it is neither. Bounded to one day.
std::int32_t retryAfterSeconds(std::string_view value, std::int64_t nowUnixSeconds);

// The current time in seconds since 1970.
std::int64_t unixNow();

// 301, 302, 303, 307, 308.
bool isRedirectStatus(std::int32_t status);

// Most redirects followed in one transfer.
inline constexpr int kMaxRedirects = 10;
// The redirects a transfer may follow: its request's bound, within kMaxRedirects.
inline int redirectLimit(const TransferRequest& request) {
  return request.maxRedirects < 0 ? 0 : std::min<int>(kMaxRedirects, request.maxRedirects);
}

// The block size handed to the sink: receiveBlockSize within 1 .. 20480.
std::size_t sinkBlockSize(const TransferRequest& request);

// How handing bytes to the sink ended: all of them taken, a cancel seen before a block, or
// the sink saying stop (its block counted as received all the same).
enum class Handed { all, cancelled, refused };
// Hands n bytes to the sink in blocks of at most `block`, adding each block to received.
Handed handToSink(const TransferSink& sink, const TransferCancel& cancel, std::size_t block,
                  const char* data, std::size_t n, std::int64_t& received);

// ---- Outcomes both sides name alike ----

// Ways a transfer ends, each with one result and one text on both sides.
enum class Ending {
  cancelled,       // TransferCancel::cancel: cancelled
  abandoned,       // the sink said stop: abandoned
  silence,         // nothing received within the receive timeout: timedOut
  slowHead,        // the answer's head did not end within the receive timeout: timedOut
  noConnection,    // no connection within the connect timeout: timedOut
  wrongRange,      // a 206 of another range than asked for: failed
  cutBody,         // fewer body bytes than the head announced: failed
  notAWebAddress,  // the URL is not http, https or ftp with a server name: refused
};
TransferResult endingResult(Ending ending);
const char* endingText(Ending ending);
// The outcome of that ending, with the head as far as it arrived.
TransferOutcome endedBy(Ending ending, const TransferHead& head = {});

// "HTTP status 404": a final answer of 300 or more.
std::string httpStatusError(std::int32_t status);
// "certificate is not for host NAME", "certificate not trusted (DETAIL)": both `refused`.
std::string wrongHostCertificateError(const std::string& host);
std::string untrustedCertificateError(const std::string& detail);
// "no such host: NAME"; "cannot connect to HOST port N", with ": DETAIL" when there is one.
std::string noSuchHostError(const std::string& host);
std::string cannotConnectError(const std::string& host, int port, const std::string& detail);

// ---- An HTTP answer's head, line by line ----

// The head of one HTTP answer as a back end receives it, one line at a time without its line
// end: the status line, the header lines and the empty line that ends the head. A new status
// line (the final answer after an interim one such as 100 Continue) starts over, keeping
// head.finalUrl. The empty line after a final status settles the head for the request's
// range (settleHttpHead); the lines after it (a chunked body's trailer) are no part of it.
class AnswerHead {
 public:
  explicit AnswerHead(const TransferRequest& request) : request_(&request) {}
  void readLine(std::string_view line, std::int64_t nowUnixSeconds);
  // Settles the head when no empty line came (a head read some other way); idempotent.
  void settle() { settleHttpHead(head, *request_); }

  TransferHead head;
  std::string location;  // the Location as sent, trimmed, at most 8192 bytes; empty: none
  std::string encoding;  // a Content-Encoding other than identity; empty: none
  bool ended = false;    // the empty line of a final answer came

  // The Location of a redirect (301, 302, 303, 307, 308); empty for any other answer.
  std::string redirectLocation() const;
  // A 2xx whose body is in an encoding the file cannot be written from.
  bool encodedBody() const;

 private:
  const TransferRequest* request_;
};

// What becomes of a final answer's body, by its settled head.
enum class BodyRule {
  deliver,      // handed to the sink after onHead
  statusError,  // 300 or more: the body is nobody's; httpError after onHead
  encoded,      // a 2xx in an encoding other than identity: refused before onHead
  wrongRange,   // a 206 of another range than asked for: failed after onHead
};
BodyRule bodyRule(const AnswerHead& answer);

// The refusal of an answer in an encoding (refused, encodedAnswerError).
TransferOutcome encodedOutcome(const AnswerHead& answer);

// ---- The redirect walk ----

// One request of an http or https transfer.
struct Hop {
  WireUrl url;           // where it goes
  std::string referer;   // its Referer line (refererFor); empty: none
  std::string finalUrl;  // what its answer's head.finalUrl says: url.url after a redirect
  int redirects = 0;     // redirects followed before it
};

// How one exchange ended, as the walk needs it.
struct HopEnd {
  // The transfer's outcome when this answer is the last; for a redirect its head at least.
  TransferOutcome outcome;
  // A redirect's Location as sent (AnswerHead::redirectLocation), when nothing stopped the
  // transfer (no cancel, no timeout, no stop of the sink); empty: `outcome` is the transfer's.
  std::string location;
};

// Sends one request and reports how it ended; the sink sees no redirect's head nor body.
using OneExchange = std::function<HopEnd(const Hop& hop)>;

// An http or https transfer that starts at `first`, one exchange per hop: each redirect is
// resolved against the address that answered (locationTarget), followed only to http or
// https and only where redirectAllowed allows it (refused: "redirect from https to http
// refused"), at most redirectLimit(request) times (then failed: "more than N redirects").
// Each hop carries the Referer refererFor gives and the address its head names.
TransferOutcome walkRedirects(const TransferRequest& request, const WireUrl& first,
                              const OneExchange& exchange);

// The absolute address a Location names, in its wire form: resolved against `from` by RFC 3986
// (resolveReference of wire/url.h), the bytes a server may send raw (spaces, controls, bytes
// of 0x80 or more) percent-encoded.
std::string locationTarget(const WireUrl& from, std::string_view location);

}  // namespace zemvo::platform::transfer_detail
