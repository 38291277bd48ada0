#include "platform/file_name.h"

#include <string>
#include <string_view>

#include "platform/codepage.h"
#include "text/path_characters.h"

namespace zemvo {
namespace {

// The longest file the download puts beside "<name>": "<name>(99).exe.part.ctl".
constexpr std::size_t kLongestSuffix = 17;
constexpr std::size_t kLongestFileName = 255;

// Every lead byte followed by its trail byte: a lone or broken lead byte would be read
// otherwise by one converter than by another, and the name would not be judged as seen.
bool validCharacters(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = pathCharacterLength(bytes, i);
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (length == 1 && byte >= 0x81 && byte <= 0xFE) return false;
    i += length;
  }
  return true;
}

char16_t asciiUpper(char16_t c) { return c >= u'a' && c <= u'z' ? c - u'a' + u'A' : c; }

// CON, PRN, AUX, NUL, COM0-9, LPT0-9 (and their superscript digits), CONIN$, CONOUT$: the
// part before the first '.', without trailing spaces, in any case.
bool windowsDeviceName(std::u16string_view name) {
  std::u16string base(name.substr(0, name.find(u'.')));
  while (!base.empty() && base.back() == u' ') base.pop_back();
  for (char16_t& c : base) c = asciiUpper(c);
  for (const char16_t* device : {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"}) {
    if (base == device) return true;
  }
  if (base.size() != 4 || (base.compare(0, 3, u"COM") != 0 && base.compare(0, 3, u"LPT") != 0)) {
    return false;
  }
  const char16_t digit = base[3];
  return (digit >= u'0' && digit <= u'9') || digit == u'\u00B9' || digit == u'\u00B2' ||
         digit == u'\u00B3';
}

bool plainOnWindows(std::u16string_view name) {
  if (name.size() + kLongestSuffix > kLongestFileName) return false;
  if (name.find_first_of(u"<>\"|?*") != std::u16string_view::npos) return false;
  if (!name.empty() && (name.back() == u'.' || name.back() == u' ')) return false;
  return !windowsDeviceName(name);
}

}  // namespace

bool isPlainFileNameFor(const Text& name, FileNameRules rules) {
  const std::string_view bytes = name.view();
  if (bytes.empty()) return true;
  if (!validCharacters(bytes)) return false;
  const std::u16string seen = platform::cp936ToUtf16(bytes);
  if (seen.empty()) return false;
  for (const char16_t c : seen) {
    if (c < 0x20 || c == u'\\' || c == u'/' || c == u':' || c == u'\uFFFD') return false;
  }
  if (seen == u"." || seen == u"..") return false;
  if (rules == FileNameRules::windows) return plainOnWindows(seen);
  return platform::cp936ToUtf8(bytes).size() + kLongestSuffix <= kLongestFileName;
}

bool isPlainFileName(const Text& name) {
#ifdef _WIN32
  return isPlainFileNameFor(name, FileNameRules::windows);
#else
  return isPlainFileNameFor(name, FileNameRules::posix);
#endif
}

}  // namespace zemvo
