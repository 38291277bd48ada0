// Any bytes as the control file of an unfinished download. decodeControl either refuses them
// or gives a record that holds together: a size above 0, at most kMaxRanges done ranges in
// order, each non-empty and inside the size, none overlapping the one before; the url and the
// validator no longer than the input; the input's last line the CRC-32 of every byte before
// it. Every record decoded encodes to bytes that decode to the same record.
//
// The first input byte chooses the form: odd, the rest gets its correct "crc" line appended,
// so that the parse behind the checksum is reached; even and at least 0x80, the rest builds
// a record of its own (url, validator, size, ranges), whose encoding must decode to it, and
// which must be refused once any one byte of it is changed; otherwise the rest as it is.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "downloader/control_file.h"
#include "fuzz/text_fuzz_input.h"

namespace {

using zemvo::downloader::ByteRange;
using zemvo::downloader::ControlRecord;
using zemvo::downloader::crc32;
using zemvo::downloader::decodeControl;
using zemvo::downloader::encodeControl;
using zemvo::downloader::kMaxControlBytes;
using zemvo::downloader::kMaxRanges;

std::string crcLine(std::string_view body) {
  char line[32];
  std::snprintf(line, sizeof line, "crc %08X\n", static_cast<unsigned>(crc32(body)));
  return line;
}

void checkDecoded(const std::string& bytes, const ControlRecord& record) {
  if (bytes.size() > kMaxControlBytes) std::abort();
  if (record.size <= 0) std::abort();
  if (record.url.size() > bytes.size() || record.validator.size() > bytes.size()) std::abort();
  if (record.done.size() > kMaxRanges) std::abort();
  std::int64_t previousEnd = 0;
  for (const ByteRange& range : record.done) {
    if (range.first < previousEnd || range.end <= range.first || range.end > record.size) {
      std::abort();
    }
    previousEnd = range.end;
  }
  // The last line is the checksum of all before it.
  const std::size_t crcAt = bytes.rfind("crc ");
  if (crcAt == std::string::npos) std::abort();
  if (bytes.substr(crcAt) != crcLine(std::string_view(bytes).substr(0, crcAt))) std::abort();

  const std::optional<ControlRecord> again = decodeControl(encodeControl(record));
  if (!again || !(*again == record)) std::abort();
}

// A record from the fuzzer's bytes, valid by construction.
ControlRecord buildRecord(zemvo::fuzz::InputCutter& input) {
  ControlRecord record;
  record.url = std::string(input.operand(200));
  record.validator = std::string(input.operand(100));
  std::int64_t size = 0;
  for (int i = 0; i < 8; ++i) size = (size << 8) | input.control();
  record.size = size == INT64_MIN ? 1 : (size < 0 ? -size : size);
  if (record.size == 0) record.size = 1;
  std::int64_t at = 0;
  while (!input.rest().empty() && record.done.size() < 64 && at < record.size) {
    const std::int64_t gap = input.control();
    const std::int64_t length = 1 + input.control();
    if (gap > record.size - at) break;
    const std::int64_t first = at + gap;
    const std::int64_t end = first + std::min(length, record.size - first);
    if (end <= first) break;
    record.done.push_back(ByteRange{first, end});
    at = end;
  }
  return record;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The checks above lean on crc32; it must be CRC-32 itself.
  if (crc32("123456789") != 0xCBF43926u) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    if (decodeControl(std::string())) std::abort();
    return 0;
  }
  const std::uint8_t mode = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

  if ((mode & 1) == 0 && mode >= 0x80) {
    zemvo::fuzz::InputCutter input(data + 1, size - 1);
    const ControlRecord record = buildRecord(input);
    const std::string encoded = encodeControl(record);
    const std::optional<ControlRecord> decoded = decodeControl(encoded);
    if (!decoded || !(*decoded == record)) std::abort();
    // One byte changed anywhere: the checksum (or the line it stands on) refuses it.
    std::string changed = encoded;
    const std::size_t at =
        (static_cast<std::size_t>(input.control()) << 8 | input.control()) % changed.size();
    changed[at] = static_cast<char>(changed[at] ^ (1 + input.control() % 255));
    if (decodeControl(changed)) std::abort();
    return 0;
  }

  std::string bytes(rest);
  if ((mode & 1) != 0) bytes += crcLine(bytes);
  if (const std::optional<ControlRecord> record = decodeControl(bytes))
    checkDecoded(bytes, *record);
  return 0;
}
