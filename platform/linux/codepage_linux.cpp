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

// The units with each "character + nonspacing mark" pair replaced by the precomposed
// character where that has a code page 936 form. Returns false (and leaves out untouched)
// when nothing composes, which is the common case and costs one scan.
bool composeForCp936(UConverter* converter, std::u16string_view units, std::u16string& out) {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
  if (U_FAILURE(status)) return false;
  const auto* s = reinterpret_cast<const UChar*>(units.data());
  const auto length = static_cast<int32_t>(units.size());
  int32_t copied = 0;  // units[0, copied) are already in out
  int32_t previousStart = -1;
  UChar32 previous = U_SENTINEL;
  bool previousComposed = false;
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c;
    U16_NEXT(s, i, length, c);
    // No nonspacing mark lies below U+0300.
    if (c >= 0x300 && previous >= 0 && !previousComposed && u_charType(c) == U_NON_SPACING_MARK) {
      UChar32 composite = unorm2_composePair(nfc, previous, c);
      if (composite >= 0 && hasCp936Form(converter, composite)) {
        if (copied == 0) out.reserve(units.size());
        out.append(units.substr(copied, previousStart - copied));
        UChar buffer[2];
        int32_t n = 0;
        U16_APPEND_UNSAFE(buffer, n, composite);
        out.append(reinterpret_cast<const char16_t*>(buffer), n);
        copied = i;
        previousComposed = true;
        previous = composite;
        previousStart = start;
        continue;
      }
    }
    previous = c;
    previousStart = start;
    previousComposed = false;
  }
  if (copied == 0) return false;
  out.append(units.substr(copied));
  return true;
}

}  // namespace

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
  if (composeForCp936(converter.get(), units, composed)) units = composed;
  ucnv_resetFromUnicode(converter.get());
  // Each unit gives at most two bytes.
  std::string bytes(units.size() * 2, '\0');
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

}  // namespace zemvo::platform
