// Dotted decimal versions.
#include "text/version_number.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace zemvo {
namespace {

// The parts without their leading zeros ("007" is "7", "0" is ""); nullopt when text is not
// a dotted number.
std::optional<std::vector<std::string_view>> partsOf(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t dot = text.find('.', begin);
    std::string_view part = text.substr(begin, dot == std::string_view::npos ? dot : dot - begin);
    if (part.empty()) return std::nullopt;
    for (const char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    part.remove_prefix(std::min(part.find_first_not_of('0'), part.size()));
    parts.push_back(part);
    if (dot == std::string_view::npos) return parts;
    begin = dot + 1;
  }
}

int comparePart(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int order = a.compare(b);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

}  // namespace

bool isDottedVersion(const Text& text) { return partsOf(text.view()).has_value(); }

std::optional<int> compareDottedVersions(const Text& a, const Text& b) {
  const auto left = partsOf(a.view());
  const auto right = partsOf(b.view());
  if (!left || !right) return std::nullopt;
  const std::size_t count = std::max(left->size(), right->size());
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view x = i < left->size() ? (*left)[i] : std::string_view();
    const std::string_view y = i < right->size() ? (*right)[i] : std::string_view();
    if (const int order = comparePart(x, y); order != 0) return order;
  }
  return 0;
}

bool sameVersion(const Text& a, const Text& b) {
  if (const std::optional<int> order = compareDottedVersions(a, b)) return *order == 0;
  return compareText(a, b) == 0;
}

}  // namespace zemvo
