// The code page conversions on Linux, over ICU.
//
// Code page 936 is ICU's "windows-936-2000" table, which is Windows' own (0x80 is the euro
// sign, the user-defined area maps to the private use area). The results follow Windows'
// MultiByteToWideChar (65001, flags 0) and WideCharToMultiByte (936, WC_COMPOSITECHECK):
// - each invalid UTF-8 sequence (a maximal ill-formed subpart) becomes one U+FFFD;
// - a character without a code page 936 form becomes '?', and so does an unpaired surrogate;
// - a character followed by a nonspacing mark becomes the precomposed character when there
//   is one and it has a code page 936 form; one mark is composed at most, as Windows does;
// - Windows' best-fit mappings (a lookalike taken in place of '?', e.g. U+00C0 as "à") are
//   not reproduced: such characters become '?'. ICU's fallback mappings stay off for the
//   same reason.
// ICU converters are opened per call, so nothing here is shared between threads.
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/codepage.h"

namespace zemvo::platform {
namespace {

constexpr const char* kCp936 = "windows-936-2000";

struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// What cannot be mapped becomes one '?' per UTF-16 unit, as in Windows' table-driven
// conversion: a character outside the BMP (a surrogate pair) gives "??", an unpaired
// surrogate '?'.
void questionMarkPerUnit(const void*, UConverterFromUnicodeArgs* args, const UChar*, int32_t length,
                         UChar32, UConverterCallbackReason reason, UErrorCode* status) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone: nothing to write
  *status = U_ZERO_ERROR;
  static constexpr char kMarks[] = "??";
  ucnv_cbFromUWriteBytes(args, kMarks, length < 2 ? length : 2, 0, status);
}

// A code page 936 converter that writes '?' for what it cannot map. Null on failure.
Converter openCp936() {
  UErrorCode status = U_ZERO_ERROR;
  Converter converter(ucnv_open(kCp936, &status));
  if (U_FAILURE(status)) return nullptr;
  ucnv_setFallback(converter.get(), false);
  ucnv_setFromUCallBack(converter.get(), questionMarkPerUnit, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return nullptr;
  return converter;
}

// Whether a buffer of size elements, each giving at most perElement results, stays within
// ICU's 32-bit counts.
bool fitsInt32(std::size_t size, std::size_t perElement = 1) {
  return size <= static_cast<std::size_t>(INT32_MAX) / perElement;
}

// Whether code point c has a code page 936 form of its own (not the substitute).
bool hasCp936Form(UConverter* converter, UChar32 c) {
  UChar units[2];
  int32_t length = 0;
  U16_APPEND_UNSAFE(units, length, c);
  char bytes[8];
  UErrorCode status = U_ZERO_ERROR;
  ucnv_resetFromUnicode(converter);
  int32_t size = ucnv_fromUChars(converter, bytes, sizeof bytes, units, length, &status);
  // c itself is never '?': a result of question marks only is the substitute.
  return U_SUCCESS(status) && size > 0 &&
         std::string_view(bytes, size).find_first_not_of('?') != std::string_view::npos;
}

// For each block of 256 BMP code points (by the high byte of the unit), whether it holds no
// nonspacing mark and no surrogate: a unit in such a block needs no closer look.
struct PlainBlocks {
  bool plain[256];
  PlainBlocks() {
    for (int block = 0; block < 256; ++block) {
      bool none = !(block >= 0xD8 && block < 0xE0);
      for (UChar32 c = block << 8; none && c < ((block + 1) << 8); ++c) {
        none = u_charType(c) != U_NON_SPACING_MARK;
      }
      plain[block] = none;
    }
  }
};

const PlainBlocks& plainBlocks() {
  static const PlainBlocks blocks;
  return blocks;
}

// The first position at or after i whose unit is not plain, or length.
std::size_t skipPlainUnits(const char16_t* s, std::size_t i, std::size_t length) {
  const bool* plain = plainBlocks().plain;
  constexpr std::size_t kRun = 16;
  for (; i + kRun <= length; i += kRun) {
    bool all = true;  // without branches inside: the loop stays tight
    for (std::size_t k = 0; k < kRun; ++k) all &= plain[s[i + k] >> 8];
    if (!all) break;
  }
  while (i < length && plain[s[i] >> 8]) ++i;
  return i;
}

// The units with each "character + nonspacing mark" pair replaced by the precomposed
// character where that has a code page 936 form. Returns false (and leaves out untouched)
// when nothing composes, which is the common case. maxBytes gets the most bytes the code
// page 936 form can take: one per ASCII unit, two per other unit (composing only shortens
// that). Plain units are skipped in a tight loop; only the others are decoded.
bool composeForCp936(UConverter* converter, std::u16string_view units, std::u16string& out,
                     std::size_t& maxBytes) {
  const char16_t* s = units.data();
  const std::size_t length = units.size();
  std::size_t nonAscii = 0;
  for (char16_t u : units) nonAscii += u >= 0x80;
  maxBytes = length + nonAscii;

  const UNormalizer2* nfc = nullptr;
  std::size_t copied = 0;  // units[0, copied) are already in out
  // The last code point decoded below: where it starts and ends, and whether it is a
  // composite made here (which takes no further mark).
  std::size_t decodedStart = 0, decodedEnd = 0;
  UChar32 decoded = U_SENTINEL;
  bool decodedComposed = false;
  std::size_t i = 0;
  while (true) {
    i = skipPlainUnits(s, i, length);
    if (i == length) break;
    const std::size_t start = i;
    UChar32 c;
    U16_NEXT(s, i, length, c);
    if (start > 0 && u_charType(c) == U_NON_SPACING_MARK) {
      // The character before the mark: the last decoded one, or else a plain unit.
      const bool afterDecoded = decodedEnd == start && decoded >= 0;
      const UChar32 base = afterDecoded ? decoded : static_cast<UChar32>(s[start - 1]);
      const std::size_t baseStart = afterDecoded ? decodedStart : start - 1;
      UErrorCode status = U_ZERO_ERROR;
      if (!nfc) nfc = unorm2_getNFCInstance(&status);
      const UChar32 composite = (afterDecoded && decodedComposed) || U_FAILURE(status)
                                    ? U_SENTINEL
                                    : unorm2_composePair(nfc, base, c);
      if (composite >= 0 && hasCp936Form(converter, composite)) {
        if (copied == 0) out.reserve(length);
        out.append(units.substr(copied, baseStart - copied));
        UChar buffer[2];
        int32_t n = 0;
        U16_APPEND_UNSAFE(buffer, n, composite);
        out.append(reinterpret_cast<const char16_t*>(buffer), static_cast<std::size_t>(n));
        copied = i;
        decoded = composite;
        decodedStart = baseStart;
        decodedEnd = i;
        decodedComposed = true;
        continue;
      }
    }
    decoded = c;
    decodedStart = start;
    decodedEnd = i;
    decodedComposed = false;
  }
  if (copied == 0) return false;
  out.append(units.substr(copied));
  return true;
}

// A code page 936 converter that stops at what it cannot map either way. Null on failure.
Converter openExactCp936() {
  UErrorCode status = U_ZERO_ERROR;
  Converter converter(ucnv_open(kCp936, &status));
  if (U_FAILURE(status)) return nullptr;
  ucnv_setFallback(converter.get(), false);
  ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                        &status);
  ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return nullptr;
  return converter;
}

}  // namespace

std::optional<std::string> utf16ToCp936Exactly(std::u16string_view units) {
  if (units.empty()) return std::string();
  if (!fitsInt32(units.size(), 2) || units.find(u'\0') != std::u16string_view::npos) {
    return std::nullopt;
  }
  Converter converter = openExactCp936();
  if (!converter) return std::nullopt;
  std::string bytes(units.size() * 2, '\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t size = ucnv_fromUChars(
      converter.get(), bytes.data(), static_cast<int32_t>(bytes.size()),
      reinterpret_cast<const UChar*>(units.data()), static_cast<int32_t>(units.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(size));
  // The way back must give the same units: a name is either kept exactly or refused.
  const std::optional<std::u16string> back = cp936ToUtf16Exactly(bytes);
  if (!back || *back != units) return std::nullopt;
  return bytes;
}

std::optional<std::u16string> cp936ToUtf16Exactly(std::string_view cp936) {
  if (cp936.empty()) return std::u16string();
  if (!fitsInt32(cp936.size()) || cp936.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  Converter converter = openExactCp936();
  if (!converter) return std::nullopt;
  std::u16string wide(cp936.size(), u'\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = ucnv_toUChars(converter.get(), reinterpret_cast<UChar*>(wide.data()),
                                       static_cast<int32_t>(wide.size()), cp936.data(),
                                       static_cast<int32_t>(cp936.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  wide.resize(static_cast<std::size_t>(length));
  return wide;
}

std::u16string utf8ToUtf16(std::string_view utf8) {
  if (utf8.empty() || !fitsInt32(utf8.size())) return {};
  // A UTF-8 sequence never gives more UTF-16 units than it has bytes.
  std::u16string wide(utf8.size(), u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(wide.data()), static_cast<int32_t>(wide.size()),
                       &length, utf8.data(), static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr,
                       &status);
  if (U_FAILURE(status)) return {};
  wide.resize(static_cast<std::size_t>(length));
  return wide;
}

std::string utf16ToCp936(std::u16string_view units) {
  if (units.empty() || !fitsInt32(units.size(), 2)) return {};
  Converter converter = openCp936();
  if (!converter) return {};
  std::u16string composed;
  std::size_t maxBytes = 0;
  if (composeForCp936(converter.get(), units, composed, maxBytes)) units = composed;
  ucnv_resetFromUnicode(converter.get());
  std::string bytes(maxBytes, '\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t size = ucnv_fromUChars(converter.get(), bytes.data(), static_cast<int32_t>(bytes.size()),
                                 reinterpret_cast<const UChar*>(units.data()),
                                 static_cast<int32_t>(units.size()), &status);
  if (U_FAILURE(status)) return {};
  bytes.resize(static_cast<std::size_t>(size));
  return bytes;
}

std::u16string cp936ToUtf16(std::string_view cp936) {
  if (cp936.empty() || !fitsInt32(cp936.size())) return {};
  Converter converter = openCp936();
  if (!converter) return {};
  // One byte or a two-byte character gives one unit.
  std::u16string wide(cp936.size(), u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = ucnv_toUChars(converter.get(), reinterpret_cast<UChar*>(wide.data()),
                                 static_cast<int32_t>(wide.size()), cp936.data(),
                                 static_cast<int32_t>(cp936.size()), &status);
  if (U_FAILURE(status)) return {};
  wide.resize(static_cast<std::size_t>(length));
  return wide;
}

std::string cp936ToUtf8(std::string_view cp936) {
  std::u16string wide = cp936ToUtf16(cp936);
  if (wide.empty() || !fitsInt32(wide.size(), 3)) return {};
  std::string utf8(wide.size() * 3, '\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(utf8.data(), static_cast<int32_t>(utf8.size()), &length,
                     reinterpret_cast<const UChar*>(wide.data()), static_cast<int32_t>(wide.size()),
                     0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return {};
  utf8.resize(static_cast<std::size_t>(length));
  return utf8;
}

std::string textToNative(const Text& text) { return cp936ToUtf8(text.view()); }

}  // namespace zemvo::platform
