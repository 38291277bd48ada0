// The transfer core's reading: the URL's wire form, the answer's head, the range.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/codepage.h"
#include "platform/transfer_internal.h"
#include "text/text.h"
#include "wire/url.h"

namespace zemvo::platform::transfer_detail {

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

bool readDecimal(std::string_view s, std::int64_t& out) {
  if (s.empty() || s.size() > 18) return false;
  auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), out);
  return error == std::errc() && end == s.data() + s.size() && s.front() != '-' && s.front() != '+';
}

namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the year's end, where it shifts no other month.
  y -= m <= 2;
  // Rounds towards minus infinity, which keeps yoe within 0 to 399 for negative years too.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year: 1 March gives 0, 1 January gives (153 * 10 + 2) / 5 = 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days. For 1970-01-01: era 4, yoe 369, doy 306, doe 135080, so
  // 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Gives 1 to 12 for a three-letter English month in any case, else 0. parseHttpDate uses the 0 to
// tell its date layouts apart by where the month stands.
int monthNumber(std::string_view name) {
  static constexpr std::string_view kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
  for (int i = 0; i < 12; ++i) {
    if (equalsIgnoringAsciiCase(name, kMonths[i])) return i + 1;
  }
  return 0;
}

// An HTTP date in seconds since 1970; false when the text is not one. Accepts
// "Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT" and
// "Sun Nov  6 08:49:37 1994".
bool parseHttpDate(std::string_view text, std::int64_t& out) {
  std::string s;
  for (char c : text) s += (c == ',' || c == '-') ? ' ' : c;
  // Split into words.
  std::string_view words[8];
  int count = 0;
  std::string_view rest(s);
  while (!rest.empty() && count < 8) {
    rest = trimmed(rest);
    if (rest.empty()) break;
    std::size_t end = rest.find_first_of(" \t");
    words[count++] = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  if (!trimmed(rest).empty()) return false;
  std::int64_t day = 0, year = 0, h = 0, m = 0, sec = 0;
  int month = 0;
  std::string_view clock;
  if (count == 6 && monthNumber(words[2]) != 0) {  // weekday day month year time GMT
    if (!equalsIgnoringAsciiCase(words[5], "GMT")) return false;
    if (!readDecimal(words[1], day) || !readDecimal(words[3], year)) return false;
    month = monthNumber(words[2]);
    clock = words[4];
  } else if (count == 5 && monthNumber(words[1]) != 0) {  // asctime: weekday month day time year
    if (!readDecimal(words[2], day) || !readDecimal(words[4], year)) return false;
    month = monthNumber(words[1]);
    clock = words[3];
  } else {
    return false;
  }
  if (words[0].size() < 3) return false;
  if (year < 100) year += year < 70 ? 2000 : 1900;
  if (clock.size() != 8 || clock[2] != ':' || clock[5] != ':') return false;
  if (!readDecimal(clock.substr(0, 2), h) || !readDecimal(clock.substr(3, 2), m) ||
      !readDecimal(clock.substr(6, 2), sec)) {
    return false;
  }
  if (day < 1 || day > 31 || h > 23 || m > 59 || sec > 60 || year > 9999) return false;
  out = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
        h * 3600 + m * 60 + sec;
  return true;
}

// "bytes first-last/total" (total may be "*"); false when malformed.
bool parseContentRange(std::string_view value, TransferHead& head) {
  value = trimmed(value);
  if (value.size() < 6 || !equalsIgnoringAsciiCase(value.substr(0, 6), "bytes ")) return false;
  value = trimmed(value.substr(6));
  const std::size_t dash = value.find('-');
  const std::size_t slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) {
    return false;
  }
  std::int64_t first = 0, last = 0, total = -1;
  if (!readDecimal(trimmed(value.substr(0, dash)), first) ||
      !readDecimal(trimmed(value.substr(dash + 1, slash - dash - 1)), last) || last < first) {
    return false;
  }
  std::string_view totalText = trimmed(value.substr(slash + 1));
  if (totalText != "*" && (!readDecimal(totalText, total) || total <= last)) return false;
  head.rangeFirst = first;
  head.rangeLast = last;
  if (total >= 0) head.totalSize = total;
  return true;
}

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

std::string wireForm(const Text& url) {
  const std::string utf8 = cp936ToUtf8(url.view());
  return percentEncoded(std::string_view(utf8).substr(0, utf8.find('#')),
                        [](unsigned char c) { return c <= 0x20 || c >= 0x7F; });
}

namespace {

int defaultPortOf(Scheme scheme) {
  switch (scheme) {
    case Scheme::http:
      return 80;
    case Scheme::https:
      return 443;
    case Scheme::ftp:
      return 21;
    case Scheme::unknown:
      break;
  }
  return 0;
}

bool sameOrigin(const WireUrl& a, const WireUrl& b) {
  return a.scheme == b.scheme && a.port == b.port && equalsIgnoringAsciiCase(a.host, b.host);
}

}  // namespace

WireUrl parseWireUrl(std::string_view url) {
  WireUrl out;
  auto unusable = [&] {
    WireUrl none;
    none.url = std::string(url);
    return none;
  };
  out.url = std::string(url);
  const std::size_t colon = url.find("://");
  if (colon == std::string_view::npos) return out;
  const std::string_view scheme = url.substr(0, colon);
  if (equalsIgnoringAsciiCase(scheme, "http")) {
    out.scheme = Scheme::http;
  } else if (equalsIgnoringAsciiCase(scheme, "https")) {
    out.scheme = Scheme::https;
  } else if (equalsIgnoringAsciiCase(scheme, "ftp")) {
    out.scheme = Scheme::ftp;
  } else {
    return out;
  }
  std::string_view rest = url.substr(colon + 3);
  const std::size_t slash = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, slash);
  out.object = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  // Built anew rather than inserted into: GCC 12 at -O3 takes the insert for an overlapping copy.
  if (out.object.front() == '?') out.object = std::string("/").append(out.object);
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view info = authority.substr(0, at);
    const std::size_t split = info.find(':');
    out.user = std::string(info.substr(0, split));
    if (split != std::string_view::npos) out.password = std::string(info.substr(split + 1));
    authority = authority.substr(at + 1);
  }
  std::string_view hostPart = authority;
  std::string_view portPart;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return unusable();
    hostPart = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return unusable();
      portPart = authority.substr(close + 2);
    }
  } else if (const std::size_t c = authority.rfind(':'); c != std::string_view::npos) {
    hostPart = authority.substr(0, c);
    portPart = authority.substr(c + 1);
  }
  out.port = defaultPortOf(out.scheme);
  if (!portPart.empty()) {
    std::int64_t port = 0;
    if (!readDecimal(portPart, port) || port < 1 || port > 65535) {
      return unusable();
    }
    out.port = static_cast<int>(port);
  }
  out.host = std::string(hostPart);
  for (char c : out.host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '_' || c == ':' || c == '%';
    if (!ok) return unusable();
  }
  if (out.host.empty()) out.scheme = Scheme::unknown;
  // Percent escapes must be whole: a stray '%' would change meaning on the way.
  for (std::size_t i = 0; i < out.object.size(); ++i) {
    if (out.object[i] == '%' &&
        (i + 2 >= out.object.size() || !isHex(out.object[i + 1]) || !isHex(out.object[i + 2]))) {
      out.object.replace(i, 1, "%25");
    }
  }
  return out;
}

std::string refererFor(const std::string& referer, const WireUrl& first, const WireUrl& target) {
  if (referer.empty() || sameOrigin(first, target)) return referer;
  const WireUrl from = parseWireUrl(referer);
  if (from.scheme == Scheme::unknown) return {};
  std::string origin = from.scheme == Scheme::http    ? "http://"
                       : from.scheme == Scheme::https ? "https://"
                                                      : "ftp://";
  const bool bracketed = from.host.find(':') != std::string::npos;
  if (bracketed) origin += '[';
  for (const char c : from.host) origin += asciiLower(c);
  if (bracketed) origin += ']';
  if (from.port != defaultPortOf(from.scheme)) {
    origin += ':';
    origin += std::to_string(from.port);
  }
  return origin + "/";
}

std::string contentEncodingOf(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos ||
      !equalsIgnoringAsciiCase(trimmed(line.substr(0, colon)), "Content-Encoding")) {
    return {};
  }
  const std::string_view value = trimmed(line.substr(colon + 1));
  if (value.empty() || equalsIgnoringAsciiCase(value, "identity")) return {};
  return std::string(value.substr(0, 200));
}

std::string encodedAnswerError(const std::string& encoding) {
  return "the server sent a compressed answer (Content-Encoding: " + encoding + ")";
}

// The range as "first-last", both ends included: offset 100 with length 50 gives "100-149", with
// length -1 "100-". Empty means that no range is asked for. settleHttpHead works out the same
// first and last, so the two must change together.
std::string rangeSpec(const TransferRequest& request) {
  if (request.offset <= 0 && request.length < 0) return {};
  const std::int64_t first = std::max<std::int64_t>(0, request.offset);
  std::string spec = std::to_string(first) + "-";
  // A range cannot express zero bytes, so length 0 asks for one: offset 100 gives "100-100".
  if (request.length >= 0)
    spec += std::to_string(first + std::max<std::int64_t>(request.length, 1) - 1);
  return spec;
}

bool readStatusLine(std::string_view line, TransferHead& head) {
  line = trimmed(line);
  if (line.size() < 12 || line.substr(0, 5) != "HTTP/") return false;
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return false;
  std::int64_t status = 0;
  std::string_view code = line.substr(space + 1, 3);
  if (!readDecimal(code, status) || status < 100 || status > 999) return false;
  // A new answer: nothing of an earlier one ("100 Continue") stays but the address asked.
  std::string address = std::move(head.finalUrl);
  head = TransferHead{};
  head.status = static_cast<std::int32_t>(status);
  head.finalUrl = std::move(address);
  return true;
}

void readHeaderLine(std::string_view line, TransferHead& head, std::int64_t nowUnixSeconds) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  const std::string_view name = trimmed(line.substr(0, colon));
  const std::string_view value = trimmed(line.substr(colon + 1));
  if (equalsIgnoringAsciiCase(name, "Content-Range")) {
    // A later Content-Range replaces an earlier one wholly: the range and the total always
    // come from one header, so the total lies beyond the range's last byte.
    head.rangeFirst = -1;
    head.rangeLast = -1;
    head.totalSize = -1;
    if (!parseContentRange(value, head)) {
      head.rangeFirst = -2;  // present but unreadable: never the range asked for
    }
  } else if (equalsIgnoringAsciiCase(name, "Content-Length")) {
    std::int64_t length = 0;
    if (readDecimal(value, length)) head.bodyLength = length;
  } else if (equalsIgnoringAsciiCase(name, "Accept-Ranges")) {
    head.acceptRanges = equalsIgnoringAsciiCase(value, "bytes");
  } else if (equalsIgnoringAsciiCase(name, "ETag")) {
    head.etag = std::string(value.substr(0, 1024));
  } else if (equalsIgnoringAsciiCase(name, "Last-Modified")) {
    head.lastModified = std::string(value.substr(0, 1024));
  } else if (equalsIgnoringAsciiCase(name, "Retry-After")) {
    head.retryAfterSeconds = retryAfterSeconds(value, nowUnixSeconds);
  } else if (equalsIgnoringAsciiCase(name, "Transfer-Encoding")) {
    if (!equalsIgnoringAsciiCase(value, "identity")) head.bodyLength = -1;
  }
}

// Judges the finished head against the request, so it must run after the last header line. It sets
// partial, and for other 2xx answers takes the file size from the body length.
void settleHttpHead(TransferHead& head, const TransferRequest& request) {
  if (head.status == 206) {
    const std::int64_t first = std::max<std::int64_t>(0, request.offset);
    // An absent (-1) or unreadable (-2) Content-Range fails here, since first is at least 0.
    bool exact = head.rangeFirst == first && head.rangeLast >= first;
    if (exact && request.length >= 0) {
      const std::int64_t last = first + std::max<std::int64_t>(request.length, 1) - 1;
      // A range running past the end of the file ends at its last byte.
      exact =
          head.rangeLast == last ||
          (head.totalSize >= 0 && head.rangeLast == head.totalSize - 1 && last > head.rangeLast);
    } else if (exact && head.totalSize >= 0) {
      // A request to the end must reach the file's last byte; with a total of "*" this cannot be
      // checked and the range stands.
      exact = head.rangeLast == head.totalSize - 1;
    }
    // The announced body must be as long as its range: 100-119 needs a Content-Length of 20.
    if (exact && head.bodyLength >= 0) exact = head.bodyLength == head.rangeLast - first + 1;
    head.partial = exact;
  } else {
    head.partial = false;
    if (head.status >= 200 && head.status < 300 && head.bodyLength >= 0) {
      head.totalSize = head.bodyLength;
    }
  }
}

std::int32_t retryAfterSeconds(std::string_view value, std::int64_t nowUnixSeconds) {
  constexpr std::int64_t kDay = 86400;
  value = trimmed(value);
  std::int64_t seconds = 0;
  if (readDecimal(value, seconds)) return static_cast<std::int32_t>(std::min(seconds, kDay));
  std::int64_t when = 0;
  if (!parseHttpDate(value, when)) return -1;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(when - nowUnixSeconds, 0, kDay));
}

// Uses the wall clock, since the result is compared with calendar dates sent by servers; it can
// jump when the system time is set.
std::int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Other 3xx codes are left out: 304, for one, answers a conditional request and names no new
// place.
bool isRedirectStatus(std::int32_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Keeps the block between 1 byte and the 20480 that TransferRequest promises; zero or a negative
// setting becomes 1, so a block is never empty.
std::size_t sinkBlockSize(const TransferRequest& request) {
  return static_cast<std::size_t>(std::clamp<std::int32_t>(request.receiveBlockSize, 1, 20480));
}

Handed handToSink(const TransferSink& sink, const TransferCancel& cancel, std::size_t block,
                  const char* data, std::size_t n, std::int64_t& received) {
  for (std::size_t done = 0; done < n;) {
    if (cancel.cancelled()) return Handed::cancelled;
    const std::size_t take = std::min(block, n - done);
    received += static_cast<std::int64_t>(take);
    if (sink.onData && !sink.onData(data + done, take)) return Handed::refused;
    done += take;
  }
  return Handed::all;
}

}  // namespace zemvo::platform::transfer_detail
