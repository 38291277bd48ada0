#include "downloader/control_file.h"

#include <charconv>
#include <cstdio>
#include <string_view>

#include "wire/url.h"

namespace zemvo::downloader {
namespace {

constexpr std::string_view kMagic = "zemvo-part 1";

// Each byte the line's form cannot hold (a space, a control byte, '%') as "%XX".
std::string escape(std::string_view bytes) {
  return percentEncoded(
      bytes, [](unsigned char byte) { return byte < 0x21 || byte == '%' || byte == 0x7F; });
}

std::optional<std::string> unescape(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x21 || byte == 0x7F) return std::nullopt;
  }
  return percentDecodedStrictly(text);
}

// from_chars stops at the first character that is no digit, so the end check is what refuses
// "12x"; overflow comes back as an error. A leading minus is accepted, which leaves range checks
// to the caller.
bool parseNumber(std::string_view text, std::int64_t* value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return error == std::errc() && end == text.data() + text.size();
}

// The line after "key " at *at, which moves past the line's end.
std::optional<std::string_view> field(std::string_view bytes, std::size_t* at,
                                      std::string_view key) {
  const std::size_t end = bytes.find('\n', *at);
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view line = bytes.substr(*at, end - *at);
  *at = end + 1;
  if (line.size() < key.size() + 1 || line.substr(0, key.size()) != key ||
      line[key.size()] != ' ') {
    return std::nullopt;
  }
  return line.substr(key.size() + 1);
}

}  // namespace

std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char c : bytes) {
    crc ^= static_cast<unsigned char>(c);
    // 0 - (crc & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is
    // applied without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string encodeControl(const ControlRecord& record) {
  std::string out(kMagic);
  out += "\nurl " + escape(record.url);
  out += "\nsize " + std::to_string(record.size);
  out += "\nvalidator " + escape(record.validator);
  out += "\ndone";
  for (const ByteRange& range : record.done) {
    out += " " + std::to_string(range.first) + "-" + std::to_string(range.end);
  }
  // This line end belongs to the checksummed bytes: decodeControl hashes up to the same place,
  // just before "crc ".
  out += "\n";
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08X", static_cast<unsigned>(crc32(out)));
  out += "crc ";
  out += crc;
  out += "\n";
  return out;
}

std::optional<ControlRecord> decodeControl(const std::string& bytesIn) {
  const std::string_view bytes = bytesIn;
  if (bytes.size() > kMaxControlBytes) return std::nullopt;
  const std::size_t crcLine = bytes.rfind("crc ");
  if (crcLine == std::string_view::npos || (crcLine > 0 && bytes[crcLine - 1] != '\n')) {
    return std::nullopt;
  }
  char expected[16];
  std::snprintf(expected, sizeof expected, "%08X",
                static_cast<unsigned>(crc32(bytes.substr(0, crcLine))));
  // Comparing the whole tail also refuses lower-case digits, a missing last line end and anything
  // after it.
  if (bytes.substr(crcLine) != "crc " + std::string(expected) + "\n") return std::nullopt;

  const std::string_view body = bytes.substr(0, crcLine);
  std::size_t at = 0;
  const std::size_t magicEnd = body.find('\n');
  if (magicEnd == std::string_view::npos || body.substr(0, magicEnd) != kMagic) {
    return std::nullopt;
  }
  at = magicEnd + 1;
  ControlRecord record;
  const auto url = field(body, &at, "url");
  const auto size = field(body, &at, "size");
  const auto validator = field(body, &at, "validator");
  if (!url || !size || !validator) return std::nullopt;
  // "done" may have no ranges: the line is then just "done".
  const std::size_t doneEnd = body.find('\n', at);
  if (doneEnd == std::string_view::npos || doneEnd + 1 != body.size()) return std::nullopt;
  std::string_view done = body.substr(at, doneEnd - at);
  if (done.substr(0, 4) != "done") return std::nullopt;
  done.remove_prefix(4);

  const auto urlBytes = unescape(*url);
  const auto validatorBytes = unescape(*validator);
  if (!urlBytes || !validatorBytes || !parseNumber(*size, &record.size) || record.size <= 0) {
    return std::nullopt;
  }
  record.url = *urlBytes;
  record.validator = *validatorBytes;
  std::int64_t previousEnd = 0;
  while (!done.empty()) {
    // Each item must bring its own leading space, which also refuses a key such as "donex".
    if (done[0] != ' ' || record.done.size() >= kMaxRanges) return std::nullopt;
    done.remove_prefix(1);
    const std::size_t space = done.find(' ');
    const std::string_view item = done.substr(0, space);
    // The rest keeps its leading space for the next round: "0-100 200-300" gives the item "0-100"
    // and leaves " 200-300".
    done = space == std::string_view::npos ? std::string_view() : done.substr(space);
    const std::size_t dash = item.find('-');
    ByteRange range;
    if (dash == std::string_view::npos || !parseNumber(item.substr(0, dash), &range.first) ||
        !parseNumber(item.substr(dash + 1), &range.end)) {
      return std::nullopt;
    }
    // Ends are exclusive, so touching ranges pass: after 0-100, 100-200 is accepted and 50-200 is
    // not.
    if (range.first < previousEnd || range.end <= range.first || range.end > record.size) {
      return std::nullopt;
    }
    previousEnd = range.end;
    record.done.push_back(range);
  }
  return record;
}

}  // namespace zemvo::downloader
