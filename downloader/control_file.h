// The control file beside an unfinished download ("<target>.part.ctl"): the address, the
// size, the validator and the byte ranges already in the temporary file, so that the next
// task for the same address and target can resume.
//
// The format is text, one field per line, the last line a CRC-32 of every byte before it:
//   zemvo-part 1
//   url <escaped bytes>
//   size <decimal>
//   validator <escaped bytes>
//   done <first>-<end> <first>-<end> ...
//   crc <8 hex digits>
// Bytes below 0x21, '%' and 0x7F are written as %XX. decodeControl refuses anything else:
// another version, a wrong checksum, a size of 0 or less, ranges out of order, overlapping
// or past the size, more than kMaxRanges ranges, a file over kMaxControlBytes.
// Pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "downloader/segment_plan.h"

namespace zemvo::downloader {

struct ControlRecord {
  std::string url;
  std::int64_t size = 0;
  std::string validator;
  std::vector<ByteRange> done;
  friend bool operator==(const ControlRecord&, const ControlRecord&) = default;
};

constexpr std::size_t kMaxControlBytes = 1 << 20;
constexpr std::size_t kMaxRanges = 4096;

std::string encodeControl(const ControlRecord& record);
std::optional<ControlRecord> decodeControl(const std::string& bytes);

std::uint32_t crc32(std::string_view bytes);

}  // namespace zemvo::downloader
