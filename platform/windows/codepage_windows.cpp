// The code page conversions on Windows: MultiByteToWideChar and WideCharToMultiByte, bound by
// name from kernel32.dll at their first call. Each conversion is two calls, the first for the
// size and the second to fill a buffer of exactly that size, both bounded by the input count.
#include <windows.h>

#include <climits>

#include "platform/codepage.h"
#include "platform/windows/bound_function.h"

namespace zemvo::platform {
namespace {

constexpr UINT kUtf8 = 65001;
constexpr UINT kCp936 = 936;
constexpr DWORD kCompositeCheck = 0x200;  // WC_COMPOSITECHECK
constexpr DWORD kNoBestFit = 0x400;       // WC_NO_BEST_FIT_CHARS
constexpr DWORD kInvalidChars = 0x8;      // MB_ERR_INVALID_CHARS

BoundFunction<decltype(&::MultiByteToWideChar)> multiByteToWideChar{"kernel32.dll",
                                                                    "MultiByteToWideChar"};
BoundFunction<decltype(&::WideCharToMultiByte)> wideCharToMultiByte{"kernel32.dll",
                                                                    "WideCharToMultiByte"};

std::u16string toWide(UINT codePage, std::string_view bytes) {
  // The calls take an int count and treat 0 as an error, so both cases are settled before the
  // cast.
  if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT_MAX)) return {};
  const int count = static_cast<int>(bytes.size());
  // With an explicit count the input needs no terminator, and the size returned includes none.
  const int units = multiByteToWideChar(codePage, 0, bytes.data(), count, nullptr, 0);
  if (units <= 0) return {};
  std::u16string wide(static_cast<std::size_t>(units), u'\0');
  // The cast holds because wchar_t is 16 bits wide on Windows, like char16_t.
  multiByteToWideChar(codePage, 0, bytes.data(), count, reinterpret_cast<LPWSTR>(wide.data()),
                      units);
  return wide;
}

std::string fromWide(UINT codePage, DWORD flags, std::u16string_view units) {
  if (units.empty() || units.size() > static_cast<std::size_t>(INT_MAX)) return {};
  const auto* wide = reinterpret_cast<LPCWCH>(units.data());
  const int count = static_cast<int>(units.size());
  // The last two arguments stay null because the call rejects them for UTF-8.
  const int size = wideCharToMultiByte(codePage, flags, wide, count, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string bytes(static_cast<std::size_t>(size), '\0');
  wideCharToMultiByte(codePage, flags, wide, count, bytes.data(), size, nullptr, nullptr);
  return bytes;
}

}  // namespace

std::optional<std::string> utf16ToCp936Exactly(std::u16string_view units) {
  if (units.empty()) return std::string();
  if (units.size() > static_cast<std::size_t>(INT_MAX) / 2 ||
      units.find(u'\0') != std::u16string_view::npos) {
    return std::nullopt;
  }
  const auto* wide = reinterpret_cast<LPCWCH>(units.data());
  const int count = static_cast<int>(units.size());
  BOOL usedDefault = FALSE;
  const int size =
      wideCharToMultiByte(kCp936, kNoBestFit, wide, count, nullptr, 0, nullptr, &usedDefault);
  if (size <= 0 || usedDefault) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(size), '\0');
  wideCharToMultiByte(kCp936, kNoBestFit, wide, count, bytes.data(), size, nullptr, &usedDefault);
  // The way back must give the same units: a name is either kept exactly or refused.
  const std::optional<std::u16string> back = cp936ToUtf16Exactly(bytes);
  if (usedDefault || !back || *back != units) return std::nullopt;
  return bytes;
}

std::optional<std::u16string> cp936ToUtf16Exactly(std::string_view cp936) {
  if (cp936.empty()) return std::u16string();
  if (cp936.size() > static_cast<std::size_t>(INT_MAX) ||
      cp936.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  const int count = static_cast<int>(cp936.size());
  const int units = multiByteToWideChar(kCp936, kInvalidChars, cp936.data(), count, nullptr, 0);
  if (units <= 0) return std::nullopt;
  std::u16string wide(static_cast<std::size_t>(units), u'\0');
  if (multiByteToWideChar(kCp936, kInvalidChars, cp936.data(), count,
                          reinterpret_cast<LPWSTR>(wide.data()), units) != units) {
    return std::nullopt;
  }
  return wide;
}

std::u16string utf8ToUtf16(std::string_view utf8) { return toWide(kUtf8, utf8); }

std::string utf16ToCp936(std::u16string_view units) {
  return fromWide(kCp936, kCompositeCheck, units);
}

std::u16string cp936ToUtf16(std::string_view cp936) { return toWide(kCp936, cp936); }

// Goes by way of UTF-16: the bytes D6 D0 become the unit 4E2D and then the bytes E4 B8 AD. The
// flags must be 0 here, as UTF-8 does not accept kCompositeCheck.
std::string cp936ToUtf8(std::string_view cp936) { return fromWide(kUtf8, 0, cp936ToUtf16(cp936)); }

std::string textToNative(const Text& text) {
  if (GetACP() == kCp936 || text.empty()) return std::string(text.view());
  return fromWide(CP_ACP, 0, cp936ToUtf16(text.view()));
}

}  // namespace zemvo::platform
