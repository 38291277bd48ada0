// What both transfer sides share (platform/transfer.cpp, portable): the URL in its wire form,
// the reading of an answer's head and the range asked for. Only the two platform files of
// the transfer include this, and the tests and the fuzzer of the head's reading. Pure
// functions: any thread, no state.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/transfer.h"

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

// "redirect from https to http refused": a redirect the secure rule (or the schemes the
// transfer speaks) forbids, named by the two URLs' schemes.
std::string redirectRefusedError(std::string_view from, std::string_view to);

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

}  // namespace zemvo::platform::transfer_detail
