// Any bytes as the head of a transfer's answer and as its address. The first line goes to
// readStatusLine, every further line to readHeaderLine, then settleHttpHead for a range
// that the first control bytes choose. After every line the head holds together: a status
// from 100 to 999; a Content-Range that is absent (-1), unreadable (-2) or a first byte no
// later than its last, with a total beyond its last byte; a body length of -1 or more; the
// validators at most 1024 bytes and taken from the input; Retry-After from -1 to one day.
// A partial answer is a 206 whose range starts where the request asked, ends no later than
// it asked, fits the total and the body length. Retry-After round-trips: a number, and a
// date in each of the three forms written from a delay, read back as that delay (at most a
// day). The whole input as an address: parseWireUrl gives a known scheme only with a host
// and port from the address, an object starting with '/' and whole percent escapes; the wire
// form has no byte below 0x21 or above 0x7E and no '#'. The whole input as an FTP passive
// reply: a port from 0 to 65535, above 0 only for a last line that begins "227 " or "229 ";
// a reply of each kind written for a port from the control bytes reads back as that port.
// The lines through the core's AnswerHead: the head holds together as above until it ends, a
// Location of
// at most 8192 bytes taken from the input, a settled head once it ended; the Location's
// target in its wire form (no byte below 0x21 or above 0x7E, no '#'). The input as an FTP
// reply: a size of -1 or more.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include "fuzz/text_fuzz_input.h"
#include "platform/ftp_passive.h"
#include "platform/transfer_internal.h"

namespace {

namespace td = zemvo::platform::transfer_detail;
using zemvo::platform::TransferHead;
using zemvo::platform::TransferRequest;

constexpr std::int64_t kDay = 86400;
// A fixed "now" in 2026, so that a run is repeatable.
constexpr std::int64_t kNow = 1'797'000'000;

bool within(std::string_view part, std::string_view whole) {
  return part.empty() || whole.find(part) != std::string_view::npos;
}

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

void checkHead(const TransferHead& head, std::string_view input) {
  if (head.status != 0 && (head.status < 100 || head.status > 999)) std::abort();
  if (head.rangeFirst < -2) std::abort();
  if (head.rangeFirst >= 0 && head.rangeLast < head.rangeFirst) std::abort();
  if (head.totalSize < -1) std::abort();
  if (head.rangeFirst >= 0 && head.totalSize >= 0 && head.totalSize <= head.rangeLast) {
    std::abort();
  }
  if (head.bodyLength < -1) std::abort();
  if (head.etag.size() > 1024 || head.lastModified.size() > 1024) std::abort();
  if (!within(head.etag, input) || !within(head.lastModified, input)) std::abort();
  if (head.retryAfterSeconds < -1 || head.retryAfterSeconds > kDay) std::abort();
}

void checkSettled(const TransferHead& head, const TransferRequest& request) {
  if (head.partial) {
    const std::int64_t first = std::max<std::int64_t>(0, request.offset);
    if (head.status != 206 || head.rangeFirst != first || head.rangeLast < first) std::abort();
    if (request.length >= 0 &&
        head.rangeLast > first + std::max<std::int64_t>(request.length, 1) - 1) {
      std::abort();
    }
    if (head.totalSize >= 0 && head.rangeLast >= head.totalSize) std::abort();
    if (head.bodyLength >= 0 && head.bodyLength != head.rangeLast - first + 1) std::abort();
  } else if (head.status >= 200 && head.status < 300 && head.status != 206 &&
             head.bodyLength >= 0 && head.totalSize != head.bodyLength) {
    std::abort();
  }
}

std::string formatDate(std::int64_t when, int form) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kLongDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t t = static_cast<std::time_t>(when);
  std::tm tm{};
  if (gmtime_r(&t, &tm) == nullptr) std::abort();
  char out[64];
  if (form == 0) {
    std::snprintf(out, sizeof out, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                  tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
  } else if (form == 1) {
    std::snprintf(out, sizeof out, "%s, %02d-%s-%02d %02d:%02d:%02d GMT", kLongDays[tm.tm_wday],
                  tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year % 100, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
  } else {
    std::snprintf(out, sizeof out, "%s %s %2d %02d:%02d:%02d %04d", kDays[tm.tm_wday],
                  kMonths[tm.tm_mon], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  tm.tm_year + 1900);
  }
  return out;
}

void checkRetryAfter(zemvo::fuzz::InputCutter& input) {
  std::int64_t delay = 0;
  for (int i = 0; i < 3; ++i) delay = (delay << 8) | input.control();  // up to 194 days
  if (td::retryAfterSeconds(std::to_string(delay), kNow) != std::min(delay, kDay)) std::abort();
  // The two-digit year of the second form reads as 1970 to 2069, where kNow plus the delay
  // lies.
  for (int form = 0; form < 3; ++form) {
    if (td::retryAfterSeconds(formatDate(kNow + delay, form), kNow) != std::min(delay, kDay)) {
      std::abort();
    }
  }
  // A date in the past is no wait at all.
  if (td::retryAfterSeconds(formatDate(kNow - delay, 0), kNow) != 0) std::abort();
}

void checkUrl(std::string_view url) {
  const td::WireUrl wire = td::parseWireUrl(url);
  if (wire.url != url) std::abort();
  if (wire.scheme != td::Scheme::unknown) {
    if (wire.host.empty() || !within(wire.host, url)) std::abort();
    if (wire.port < 1 || wire.port > 65535) std::abort();
    if (wire.object.empty() || wire.object.front() != '/') std::abort();
    for (std::size_t i = 0; i < wire.object.size(); ++i) {
      if (wire.object[i] == '%' && (i + 2 >= wire.object.size() || !isHex(wire.object[i + 1]) ||
                                    !isHex(wire.object[i + 2]))) {
        std::abort();
      }
    }
    if (!within(wire.user, url) || !within(wire.password, url)) std::abort();
  }
  const std::string form = td::wireForm(zemvo::Text(url));
  for (const char c : form) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x21 || byte > 0x7E || c == '#') std::abort();
  }
}

void checkPassiveReply(std::string_view text, std::int32_t port) {
  const std::int32_t read = td::passivePort(text);
  if (read < 0 || read > 65535) std::abort();
  if (read > 0) {
    std::string_view line = text;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) {
      line.remove_suffix(1);
    }
    line = line.substr(line.rfind('\n') == std::string_view::npos ? 0 : line.rfind('\n') + 1);
    if (line.substr(0, 4) != "229 " && line.substr(0, 4) != "227 ") std::abort();
  }
  const std::string extended =
      "229 Entering Extended Passive Mode (|||" + std::to_string(port) + "|)";
  const std::string passive = "227 Entering Passive Mode (10,0,0,1," + std::to_string(port / 256) +
                              "," + std::to_string(port % 256) + ")";
  if (td::passivePort(extended) != port || td::passivePort(passive) != port) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zemvo::fuzz::InputCutter input(data, size);
  TransferRequest request;
  // Offsets and lengths as the downloader's plans make them: inside a file of at most 2^48
  // bytes, and small ones often, where the head's numbers meet them.
  const std::uint8_t shape = input.control();
  std::int64_t offset = 0, length = 0;
  for (int i = 0; i < 6; ++i) offset = (offset << 8) | input.control();
  for (int i = 0; i < 6; ++i) length = (length << 8) | input.control();
  if ((shape & 1) != 0) offset &= 0xFF;
  if ((shape & 2) != 0) length &= 0xFF;
  request.offset = (shape & 4) != 0 ? 0 : offset;
  request.length = (shape & 8) != 0 ? -1 : length;

  checkRetryAfter(input);

  const std::string_view text = input.rest();
  TransferHead head;
  std::string_view lines = text;
  bool firstLine = true;
  while (!lines.empty()) {
    const std::size_t end = lines.find('\n');
    const std::string_view line = lines.substr(0, end);
    lines = end == std::string_view::npos ? std::string_view() : lines.substr(end + 1);
    if (firstLine) {
      firstLine = false;
      if (td::readStatusLine(line, head)) {
        const TransferHead fresh;
        if (head.rangeFirst != fresh.rangeFirst || head.totalSize != fresh.totalSize ||
            !head.etag.empty() || head.retryAfterSeconds != -1) {
          std::abort();
        }
        continue;
      }
    }
    td::readHeaderLine(line, head, kNow);
    checkHead(head, text);
  }
  td::settleHttpHead(head, request);
  checkSettled(head, request);

  const std::string spec = td::rangeSpec(request);
  if (request.offset <= 0 && request.length < 0) {
    if (!spec.empty()) std::abort();
  } else {
    std::string expected = std::to_string(request.offset) + "-";
    if (request.length >= 0) {
      expected += std::to_string(request.offset + std::max<std::int64_t>(request.length, 1) - 1);
    }
    if (spec != expected) std::abort();
  }

  td::AnswerHead answer(request);
  for (std::string_view rest = text; !rest.empty();) {
    const std::size_t end = rest.find('\n');
    answer.readLine(rest.substr(0, end), kNow);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!answer.ended) checkHead(answer.head, text);
    if (answer.location.size() > 8192 || !within(answer.location, text)) std::abort();
    if (answer.ended) checkSettled(answer.head, request);
  }
  const std::string target =
      td::locationTarget(td::parseWireUrl("http://a.test/d/f?q"), answer.location);
  for (const char c : target) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x21 || byte > 0x7E || c == '#') std::abort();
  }
  if (td::ftpSizeOf(td::readFtpReply(text)) < -1) std::abort();

  checkUrl(text.substr(0, 2048));
  checkPassiveReply(text, static_cast<std::int32_t>(offset & 0xFFFF));
  return 0;
}
