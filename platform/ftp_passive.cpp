#include "platform/ftp_passive.h"

#include <cstddef>

namespace zemvo::platform::transfer_detail {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The number at text[at], at most `limit`; at moves past it. -1 when there is none.
std::int32_t numberAt(std::string_view text, std::size_t& at, std::int32_t limit) {
  std::int32_t value = 0;
  const std::size_t start = at;
  while (at < text.size() && isDigit(text[at])) {
    value = value * 10 + (text[at] - '0');
    if (value > limit) return -1;
    ++at;
  }
  return at == start ? -1 : value;
}

std::int32_t extendedPort(std::string_view line) {
  const std::size_t open = line.find('(');
  if (open == std::string_view::npos || open + 4 >= line.size()) return 0;
  const char d = line[open + 1];
  if (d < 33 || d > 126 || isDigit(d) || line[open + 2] != d || line[open + 3] != d) return 0;
  std::size_t at = open + 4;
  const std::int32_t port = numberAt(line, at, 65535);
  if (port <= 0 || at >= line.size() || line[at] != d) return 0;
  return port;
}

std::int32_t passivePortOfPasv(std::string_view line) {
  // Six numbers split by commas, the first of them after the code.
  for (std::size_t start = 4; start < line.size(); ++start) {
    if (!isDigit(line[start]) || isDigit(line[start - 1])) continue;
    std::size_t at = start;
    std::int32_t numbers[6] = {};
    bool whole = true;
    for (int i = 0; i < 6 && whole; ++i) {
      numbers[i] = numberAt(line, at, 255);
      whole = numbers[i] >= 0 && (i == 5 || (at < line.size() && line[at++] == ','));
    }
    if (!whole) continue;
    const std::int32_t port = numbers[4] * 256 + numbers[5];
    return port > 0 ? port : 0;
  }
  return 0;
}

}  // namespace

std::int32_t passivePort(std::string_view text) {
  std::string_view line = text;
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) {
    line.remove_suffix(1);
  }
  if (const std::size_t end = line.rfind('\n'); end != std::string_view::npos) {
    line = line.substr(end + 1);
  }
  if (line.size() < 4 || line[3] != ' ') return 0;
  if (line.substr(0, 3) == "229") return extendedPort(line);
  if (line.substr(0, 3) == "227") return passivePortOfPasv(line);
  return 0;
}

}  // namespace zemvo::platform::transfer_detail
