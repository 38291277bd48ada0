// The version resource of a Windows program, read from the PE image itself: the headers,
// the section that holds the resource directory, the first RT_VERSION resource of the first
// name and language, and in it VS_VERSIONINFO's string tables and VS_FIXEDFILEINFO. Every
// offset and length is checked against what was read; the resource is at most 64 KiB.
#include "platform/windows/signature_version_windows.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/program_file.h"
#include "platform/windows/file_handle.h"

namespace zemvo::platform::signature {
namespace {

constexpr std::uint32_t kMaxResourceBytes = 64 * 1024;
constexpr std::uint32_t kMaxHeaderBytes = 64 * 1024;
constexpr std::uint16_t kRtVersion = 16;

// Little-endian fields of a block that was read; 0 beyond its end (callers check bounds).
struct Bytes {
  std::vector<unsigned char> data;
  bool has(std::uint64_t at, std::uint64_t count) const {
    return at <= data.size() && count <= data.size() - at;
  }
  std::uint32_t u16(std::uint64_t at) const {
    return has(at, 2) ? static_cast<std::uint32_t>(data[at] | data[at + 1] << 8) : 0;
  }
  std::uint32_t u32(std::uint64_t at) const { return has(at, 4) ? u16(at) | u16(at + 2) << 16 : 0; }
};

std::optional<Bytes> readBlock(HANDLE file, std::uint64_t offset, std::uint32_t count,
                               std::uint64_t size) {
  if (offset > size || count > size - offset) return std::nullopt;
  Bytes block;
  block.data.resize(count);
  if (count > 0 && !readAt(file, offset, block.data.data(), count)) return std::nullopt;
  return block;
}

struct Section {
  std::uint32_t virtualAddress, virtualSize, rawSize, rawOffset;
};

// The file offset of bytes [rva, rva + count) when they lie in one section's raw data.
std::optional<std::uint64_t> fileOffset(const std::vector<Section>& sections, std::uint32_t rva,
                                        std::uint32_t count) {
  for (const Section& s : sections) {
    const std::uint32_t extent = std::min(s.virtualSize ? s.virtualSize : s.rawSize, s.rawSize);
    if (rva >= s.virtualAddress && rva - s.virtualAddress <= extent &&
        count <= extent - (rva - s.virtualAddress)) {
      return std::uint64_t{s.rawOffset} + (rva - s.virtualAddress);
    }
  }
  return std::nullopt;
}

// One block of VS_VERSIONINFO: wLength, wValueLength, wType, the key, the value, the
// children, each at 4-byte alignment from the resource's start.
struct VersionBlock {
  std::uint32_t begin = 0, end = 0;
  std::u16string key;
  std::uint32_t valueAt = 0, valueBytes = 0, childrenAt = 0;
};

std::uint32_t align4(std::uint32_t at) { return (at + 3) & ~std::uint32_t{3}; }

std::optional<VersionBlock> blockAt(const Bytes& r, std::uint32_t at, std::uint32_t limit) {
  VersionBlock b;
  b.begin = at;
  const std::uint32_t length = r.u16(at);
  if (length < 6 || !r.has(at, length) || at + length > limit) return std::nullopt;
  b.end = at + length;
  const std::uint32_t valueLength = r.u16(at + 2);
  const bool text = r.u16(at + 4) == 1;
  std::uint32_t i = at + 6;
  for (;; i += 2) {
    if (i + 2 > b.end) return std::nullopt;
    const char16_t c = static_cast<char16_t>(r.u16(i));
    if (c == 0) break;
    b.key.push_back(c);
  }
  b.valueAt = align4(i + 2);
  b.valueBytes = text ? valueLength * 2 : valueLength;
  if (b.valueAt > b.end || b.valueBytes > b.end - b.valueAt) {
    b.valueBytes = b.valueAt > b.end ? 0 : b.end - b.valueAt;  // a short text value
  }
  b.childrenAt = align4(b.valueAt + b.valueBytes);
  return b;
}

// The children of block, in order.
std::vector<VersionBlock> childrenOf(const Bytes& r, const VersionBlock& block) {
  std::vector<VersionBlock> children;
  for (std::uint32_t at = block.childrenAt; at + 6 <= block.end && children.size() < 256;) {
    const std::optional<VersionBlock> child = blockAt(r, at, block.end);
    if (!child) break;
    children.push_back(*child);
    at = align4(child->end);
  }
  return children;
}

// Printable ASCII without spaces, at most kLongestSignedVersion; nullopt otherwise.
std::optional<std::string> asVersion(std::u16string_view units) {
  while (!units.empty() && units.back() == 0) units.remove_suffix(1);
  if (units.empty() || units.size() > kLongestSignedVersion) return std::nullopt;
  std::string out;
  for (const char16_t c : units) {
    if (c <= 0x20 || c >= 0x7F) return std::nullopt;
    out.push_back(static_cast<char>(c));
  }
  return out;
}

std::string versionOfResource(const Bytes& r) {
  const std::optional<VersionBlock> root = blockAt(r, 0, static_cast<std::uint32_t>(r.data.size()));
  if (!root || root->key != u"VS_VERSION_INFO") return {};
  for (const VersionBlock& info : childrenOf(r, *root)) {
    if (info.key != u"StringFileInfo") continue;
    for (const VersionBlock& table : childrenOf(r, info)) {
      for (const VersionBlock& entry : childrenOf(r, table)) {
        if (entry.key != u"ProductVersion") continue;
        std::u16string value;
        for (std::uint32_t i = 0; i + 1 < entry.valueBytes; i += 2) {
          value.push_back(static_cast<char16_t>(r.u16(entry.valueAt + i)));
        }
        return asVersion(value).value_or(std::string());
      }
    }
  }
  // VS_FIXEDFILEINFO: the signature 0xFEEF04BD, then dwProductVersionMS and LS at 16 and 20.
  if (root->valueBytes < 52 || r.u32(root->valueAt) != 0xFEEF04BD) return {};
  const std::uint32_t ms = r.u32(root->valueAt + 16);
  const std::uint32_t ls = r.u32(root->valueAt + 20);
  return std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." +
         std::to_string(ls >> 16) + "." + std::to_string(ls & 0xFFFF);
}

// The data entry of the first subdirectory entry (or, at the last level, the first entry),
// level by level: type RT_VERSION, then the first name and the first language.
std::optional<std::uint32_t> versionDataEntry(const Bytes& dir) {
  std::uint32_t at = 0;
  for (int level = 0; level < 3; ++level) {
    const std::uint32_t named = dir.u16(at + 12);
    const std::uint32_t ids = dir.u16(at + 14);
    if (!dir.has(at, 16 + 8 * std::uint64_t{named + ids})) return std::nullopt;
    std::optional<std::uint32_t> next;
    for (std::uint32_t i = 0; i < named + ids && !next; ++i) {
      const std::uint32_t entry = at + 16 + 8 * i;
      if (level == 0 && (i < named || dir.u32(entry) != kRtVersion)) continue;
      next = dir.u32(entry + 4);
    }
    if (!next) return std::nullopt;
    const bool subdirectory = (*next & 0x80000000u) != 0;
    if (subdirectory != (level < 2)) return std::nullopt;
    at = *next & 0x7FFFFFFFu;
  }
  return at;
}

}  // namespace

Text signedProgramVersion(HANDLE file, std::uint64_t size) {
  const std::optional<Bytes> dos = readBlock(file, 0, 64, size);
  if (!dos || dos->u16(0) != 0x5A4D) return Text("");  // "MZ"
  const std::uint32_t pe = dos->u32(0x3C);
  const std::optional<Bytes> head = readBlock(file, pe,
                                              static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                                  kMaxHeaderBytes, size > pe ? size - pe : 0)),
                                              size);
  if (!head || head->u32(0) != 0x00004550) return Text("");  // "PE\0\0"
  const std::uint32_t sectionCount = head->u16(6);
  const std::uint32_t optionalBytes = head->u16(20);
  const std::uint32_t optional = 24;
  const std::uint32_t magic = head->u16(optional);
  const std::uint32_t directories = optional + (magic == 0x10B ? 96 : 112);
  const std::uint32_t directoryCount = head->u32(directories - 4);
  if ((magic != 0x10B && magic != 0x20B) || directoryCount < 5 ||
      directories + 8 * 5 > optional + optionalBytes) {
    return Text("");
  }
  const std::uint32_t resourceRva = head->u32(directories + 8 * 2);
  const std::uint32_t resourceBytes = head->u32(directories + 8 * 2 + 4);
  const std::uint64_t certificatesAt = head->u32(directories + 8 * 4);
  std::vector<Section> sections;
  const std::uint32_t table = optional + optionalBytes;
  if (!head->has(table, 40 * std::uint64_t{sectionCount})) return Text("");
  for (std::uint32_t i = 0; i < sectionCount; ++i) {
    const std::uint32_t s = table + 40 * i;
    sections.push_back({head->u32(s + 12), head->u32(s + 8), head->u32(s + 16), head->u32(s + 20)});
  }
  // Only what the digest covers: in a section, before the certificate table.
  auto covered = [&](std::uint32_t rva, std::uint32_t count) -> std::optional<std::uint64_t> {
    const std::optional<std::uint64_t> at = fileOffset(sections, rva, count);
    if (!at || (certificatesAt != 0 && *at + count > certificatesAt)) return std::nullopt;
    return at;
  };
  const std::uint32_t directoryBytes = std::min(resourceBytes, kMaxResourceBytes);
  const std::optional<std::uint64_t> directoryAt = covered(resourceRva, directoryBytes);
  if (resourceRva == 0 || !directoryAt) return Text("");
  const std::optional<Bytes> directory = readBlock(file, *directoryAt, directoryBytes, size);
  if (!directory) return Text("");
  const std::optional<std::uint32_t> entry = versionDataEntry(*directory);
  if (!entry || !directory->has(*entry, 16)) return Text("");
  const std::uint32_t dataRva = directory->u32(*entry);
  const std::uint32_t dataBytes = directory->u32(*entry + 4);
  if (dataBytes == 0 || dataBytes > kMaxResourceBytes) return Text("");
  const std::optional<std::uint64_t> dataAt = covered(dataRva, dataBytes);
  if (!dataAt) return Text("");
  const std::optional<Bytes> resource = readBlock(file, *dataAt, dataBytes, size);
  if (!resource) return Text("");
  return Text(std::string_view(versionOfResource(*resource)));
}

}  // namespace zemvo::platform::signature
