// The transfer core's policy for an http or https transfer: the answer's head line by line,
// what becomes of its body, the redirect walk, and the outcomes both sides name alike.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/transfer_internal.h"
#include "text/text.h"
#include "wire/secure_redirect.h"
#include "wire/url.h"

namespace zemvo::platform::transfer_detail {

// The switch has no default, so a compiler that checks enum switches can point out an Ending added
// without a result. The return after it serves only a value outside the enumerators.
TransferResult endingResult(Ending ending) {
  switch (ending) {
    case Ending::cancelled:
      return TransferResult::cancelled;
    case Ending::abandoned:
      return TransferResult::abandoned;
    case Ending::silence:
    case Ending::slowHead:
    case Ending::noConnection:
      return TransferResult::timedOut;
    case Ending::wrongRange:
    case Ending::cutBody:
      return TransferResult::failed;
    case Ending::notAWebAddress:
      return TransferResult::refused;
  }
  return TransferResult::failed;
}

const char* endingText(Ending ending) {
  switch (ending) {
    case Ending::cancelled:
      return "cancelled";
    case Ending::abandoned:
      return "stopped by the receiver";
    case Ending::silence:
      return "nothing received within the receive timeout";
    case Ending::slowHead:
      return "the answer's head did not end within the receive timeout";
    case Ending::noConnection:
      return "no connection within the connect timeout";
    case Ending::wrongRange:
      return "the answer is not the range asked for";
    case Ending::cutBody:
      return "the connection ended before the whole body arrived";
    case Ending::notAWebAddress:
      return "not an http, https or ftp address with a server name";
  }
  return "";
}

// Only result, error and head are set: received stays 0 and the flags stay false, so a caller that
// already handed bytes to the sink must fill in received itself.
TransferOutcome endedBy(Ending ending, const TransferHead& head) {
  TransferOutcome out;
  out.result = endingResult(ending);
  out.error = endingText(ending);
  out.head = head;
  return out;
}

std::string httpStatusError(std::int32_t status) { return "HTTP status " + std::to_string(status); }

std::string wrongHostCertificateError(const std::string& host) {
  return "certificate is not for host " + host;
}

std::string untrustedCertificateError(const std::string& detail) {
  return "certificate not trusted (" + detail + ")";
}

std::string noSuchHostError(const std::string& host) { return "no such host: " + host; }

std::string cannotConnectError(const std::string& host, int port, const std::string& detail) {
  std::string out = "cannot connect to " + host + " port " + std::to_string(port);
  if (!detail.empty()) out += ": " + detail;
  return out;
}

void AnswerHead::readLine(std::string_view line, std::int64_t nowUnixSeconds) {
  // Tried before the check of ended, so a new status line always starts a fresh answer. Without
  // the clearing, a Location or coding from an interim answer would count for the final one.
  if (readStatusLine(line, head)) {
    location.clear();
    encoding.clear();
    ended = false;
    return;
  }
  // After the head's end only a chunked body's trailer comes, which is no part of the head.
  if (ended) return;
  if (line.empty()) {
    // An interim answer's head (100 Continue) is not the answer's.
    ended = head.status >= 200;
    // Settling waits for the empty line because it needs the status and the range headers
    // together, and headers come in any order. After a 100, ended stays false and reading goes on.
    if (ended) settle();
    return;
  }
  readHeaderLine(line, head, nowUnixSeconds);
  // An identity line yields empty and so leaves a coding named by an earlier line in place.
  if (std::string coding = contentEncodingOf(line); !coding.empty()) encoding = std::move(coding);
  const std::size_t colon = line.find(':');
  if (colon != std::string_view::npos &&
      equalsIgnoringAsciiCase(trimmed(line.substr(0, colon)), "Location")) {
    // Copied, since line is only a view of the caller's buffer. A repeated Location replaces the
    // earlier one.
    location = std::string(trimmed(line.substr(colon + 1)).substr(0, 8192));
  }
}

std::string AnswerHead::redirectLocation() const {
  // A 304, or a 302 without a Location, gives empty, which makes walkRedirects take that answer as
  // the last.
  return isRedirectStatus(head.status) ? location : std::string();
}

bool AnswerHead::encodedBody() const {
  return !encoding.empty() && head.status >= 200 && head.status < 300;
}

// The order matters: a 404 in gzip is a statusError, and a gzip 206 of the wrong range is encoded,
// so it is refused before onHead. The head must be settled first, as partial decides wrongRange. A
// 200 to a range request is delivered with partial false.
BodyRule bodyRule(const AnswerHead& answer) {
  if (answer.head.status >= 300) return BodyRule::statusError;
  if (answer.encodedBody()) return BodyRule::encoded;
  if (answer.head.status == 206 && !answer.head.partial) return BodyRule::wrongRange;
  return BodyRule::deliver;
}

TransferOutcome encodedOutcome(const AnswerHead& answer) {
  TransferOutcome out;
  out.result = TransferResult::refused;
  out.error = encodedAnswerError(answer.encoding);
  out.head = answer.head;
  return out;
}

// The percent sign is not in the encoded set, so escapes already present are not doubled: "/a
// b%20c" becomes "/a%20b%20c".
std::string locationTarget(const WireUrl& from, std::string_view location) {
  return resolveReference(
      from.url, percentEncoded(location, [](unsigned char c) { return c <= 0x20 || c >= 0x7F; }));
}

TransferOutcome walkRedirects(const TransferRequest& request, const WireUrl& first,
                              const OneExchange& exchange) {
  const std::string referer(request.referer.view());
  Hop hop;
  hop.url = first;
  for (;;) {
    // Compared with first, not with the previous hop, so a redirect back to the starting origin
    // gets the full referer again.
    hop.referer = refererFor(referer, first, hop.url);
    hop.finalUrl = hop.redirects > 0 ? hop.url.url : std::string();
    HopEnd end = exchange(hop);
    if (end.location.empty()) return end.outcome;
    const std::string target = locationTarget(hop.url, end.location);
    WireUrl next = parseWireUrl(target);
    const bool web = next.scheme == Scheme::http || next.scheme == Scheme::https;
    TransferOutcome out;
    out.head = end.outcome.head;
    // Each hop is checked against the one before it, so http to https to http is refused at the
    // second redirect. An ftp target is refused too, although a transfer may start as ftp.
    if (!web ||
        !redirectAllowed(Text(std::string_view(hop.url.url)), Text(std::string_view(next.url)))) {
      out.result = TransferResult::refused;
      out.error = redirectRefusedError(hop.url.url, target);
      return out;
    }
    // Checked before the count goes up: with a limit of 2, the third redirect fails after three
    // exchanges, and with 0 the first one does.
    if (const int limit = redirectLimit(request); hop.redirects >= limit) {
      out.result = TransferResult::failed;
      out.error = "more than " + std::to_string(limit) + " redirects";
      return out;
    }
    hop.url = std::move(next);
    ++hop.redirects;
  }
}

}  // namespace zemvo::platform::transfer_detail
