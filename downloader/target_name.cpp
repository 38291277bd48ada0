#include "downloader/target_name.h"

#include <string>

#include "text/path_characters.h"

namespace zemvo::downloader {
namespace {

// The 0-based index of the first byte of the last name, stepping over two-byte characters
// as the conversion to the file system's names reads them.
std::size_t lastNameStart(std::string_view path) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < path.size(); i += pathCharacterLength(path, i)) {
    if (path[i] == '\\' || path[i] == '/') start = i + 1;
  }
  return start;
}

}  // namespace

Text numberedName(const Text& path, std::int32_t n) {
  const std::string_view bytes = path.view();
  const std::size_t nameStart = lastNameStart(bytes);
  std::size_t dot = std::string_view::npos;
  for (std::size_t i = nameStart; i < bytes.size(); i += pathCharacterLength(bytes, i)) {
    if (bytes[i] == '.') dot = i;
  }
  const std::size_t cut = dot == std::string_view::npos ? bytes.size() : dot;
  std::string result(bytes.substr(0, cut));
  result += '(';
  result += std::to_string(n);
  result += ')';
  result += bytes.substr(cut);
  return Text(std::string_view(result));
}

std::optional<Text> firstFreeName(const Text& path, const std::function<bool(const Text&)>& taken) {
  for (std::int32_t n = 1; n <= 99; ++n) {
    Text candidate = numberedName(path, n);
    if (!taken(candidate)) return candidate;
  }
  return std::nullopt;
}

Text folderOf(const Text& path) {
  const std::string_view bytes = path.view();
  const std::size_t start = lastNameStart(bytes);
  if (start == 0) return Text();
  // A root ("/", "C:\") keeps its separator.
  const bool root = start == 1 || (start == 3 && bytes[1] == ':');
  return Text(bytes.substr(0, root ? start : start - 1));
}

Text partialName(const Text& target) { return concatText(target, ".part"); }

Text controlName(const Text& target) { return concatText(target, ".part.ctl"); }

}  // namespace zemvo::downloader
