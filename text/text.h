// Text, Bytes and TextArray: the value types every other part of the updater is written in,
// and the operations on them.
//
// Text is a byte string in code page 936 that ends at its first NUL byte. A byte of
// 0x80 or more starts a two-byte character; the byte after it belongs to that character
// whatever its value. Positions count bytes from 1, lengths count bytes, and a search that
// finds nothing gives -1. The empty Text has two forms, the null Text (no storage; c_str()
// gives nullptr, for platform calls that take a null pointer) and the empty string; every
// operation treats them alike.
//
// Every operation is a free function without state: it returns a new value that the caller
// owns and never changes its operands (arrayAppend alone changes the array it is given).
// An operation whose result is empty returns the null form, except concatText. Safe to call
// from any thread at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace zemvo {

class Text {
 public:
  // The null Text.
  Text() = default;
  // A copy of s up to its first NUL; nullptr gives the null Text.
  Text(const char* s);  // NOLINT(google-explicit-constructor): literals are Texts
  // A copy of the bytes of s up to the first NUL among them. Always the string form.
  explicit Text(std::string_view s);

  // The null Text.
  static Text null() { return Text(); }
  // The empty string form (storage of its own, length 0).
  static Text emptyString();
  // Takes over bytes without a copy, cut at the first NUL among them. No bytes give the null
  // Text: the form in which the operations return an empty result.
  static Text take(std::string bytes);

  bool isNull() const { return null_; }
  bool empty() const { return bytes_.empty(); }
  std::int32_t length() const { return static_cast<std::int32_t>(bytes_.size()); }
  // NUL-terminated bytes, or nullptr for the null Text.
  const char* c_str() const { return null_ ? nullptr : bytes_.c_str(); }
  // The bytes without the terminator; empty for both forms.
  std::string_view view() const { return bytes_; }
  const unsigned char* ubytes() const {
    return reinterpret_cast<const unsigned char*>(bytes_.data());
  }
  // Byte at 0-based index i (i < length()).
  unsigned char at(std::int32_t i) const { return static_cast<unsigned char>(bytes_[i]); }

  // Same bytes; the two empty forms are equal.
  friend bool operator==(const Text& a, const Text& b) { return a.bytes_ == b.bytes_; }

 private:
  std::string bytes_;
  bool null_ = true;
};

class Bytes {
 public:
  Bytes() = default;
  explicit Bytes(std::string_view data)
      : data_(reinterpret_cast<const unsigned char*>(data.data()),
              reinterpret_cast<const unsigned char*>(data.data()) + data.size()) {}
  Bytes(const unsigned char* data, std::size_t count) : data_(data, data + count) {}
  explicit Bytes(std::vector<unsigned char> data) : data_(std::move(data)) {}

  std::int32_t count() const { return static_cast<std::int32_t>(data_.size()); }
  bool empty() const { return data_.empty(); }
  // nullptr when empty.
  const unsigned char* data() const { return data_.empty() ? nullptr : data_.data(); }
  unsigned char* data() { return data_.empty() ? nullptr : data_.data(); }
  std::string_view view() const {
    return {reinterpret_cast<const char*>(data_.data()), data_.size()};
  }
  // Appends in place with amortised growth; for builders such as a body being read.
  void append(const unsigned char* data, std::size_t count) {
    data_.insert(data_.end(), data, data + count);
  }
  void reserve(std::size_t count) { data_.reserve(count); }

  friend bool operator==(const Bytes& a, const Bytes& b) { return a.data_ == b.data_; }

 private:
  std::vector<unsigned char> data_;
};

// A one-dimensional array of Text, indexed from 1, owning its elements.
class TextArray {
 public:
  TextArray() = default;
  TextArray(std::initializer_list<Text> items) : items_(items) {}
  std::int32_t size() const { return static_cast<std::int32_t>(items_.size()); }
  const Text& operator[](std::int32_t oneBasedIndex) const { return items_[oneBasedIndex - 1]; }
  void append(Text t) { items_.push_back(std::move(t)); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::vector<Text> items_;
};

// ---- helpers for concatText --------------------------------------------------------------

inline std::string_view toView(const Text& t) { return t.view(); }
inline std::string_view toView(const char* s) {
  return s ? std::string_view(s) : std::string_view();
}
inline std::string_view toView(std::string_view s) { return s; }

// ---- Texts -------------------------------------------------------------------------------

std::int32_t textLength(const Text& t);
// 0 when equal, else -1 or 1 by the first differing unsigned byte; a proper prefix is smaller.
int compareText(const Text& a, const Text& b);
// The operands one after the other; always a string of its own, even when empty.
Text concatText(std::initializer_list<std::string_view> parts);
template <typename... T>
Text concatText(const T&... parts) {
  return concatText({std::string_view(toView(parts))...});
}
// Position of the first occurrence of sub beginning at or after startPos (omitted = 1),
// stepping by character; -1 when there is none.
std::int32_t findText(const Text& t, const Text& sub, std::int32_t startPos = 1,
                      bool ignoreCase = false);
// Position of the last occurrence of sub, exact bytes, stepping by character; -1 if none.
std::int32_t findTextFromEnd(const Text& t, const Text& sub);
Text textLeft(const Text& t, std::int32_t n);
Text textRight(const Text& t, std::int32_t n);
Text textMid(const Text& t, std::int32_t pos, std::int32_t n);
Text toLowerCase(const Text& t);
Text trimBoth(const Text& t);
Text removeSpaces(const Text& t);
Text replaceText(const Text& t, const Text& sub, const Text& repl);
TextArray splitText(const Text& t, const Text& delimiter);
Text charFromCode(int n);
Text blankText(std::int32_t n);
std::int32_t textToInt(const Text& t);
Text toText(std::int32_t v);
Text toText(const Text& t);
std::int32_t floorToInt(double x);
std::int32_t bitOr(std::int32_t a, std::int32_t b);

// ---- ASCII letter case -------------------------------------------------------------------
// For names that are ASCII by definition (header names, INI sections and keys, schemes): A-Z
// count as a-z, and every other byte, those of code page 936 characters included, stands as
// it is. The one case rule of the updater's own byte comparisons; toLowerCase and findText
// fold by it too.

constexpr char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);
bool startsWithIgnoringAsciiCase(std::string_view s, std::string_view prefix);

// ---- Bytes -------------------------------------------------------------------------------

Bytes textToBytes(const Text& t);
Text bytesToText(const Bytes& b);
std::int32_t bytesLength(const Bytes& b);
Bytes bytesLeft(const Bytes& b, std::int32_t n);
Bytes blankBytes(std::int32_t n);
Bytes concatBytes(std::initializer_list<const Bytes*> parts);
template <typename... B>
Bytes concatBytes(const B&... parts) {
  return concatBytes({&parts...});
}
bool bytesEqual(const Bytes& a, const Bytes& b);

// ---- TextArrays --------------------------------------------------------------------------

std::int32_t arraySize(const TextArray& a);
// The i-th element, counted from 1; i lies from 1 to arraySize(a).
const Text& arrayElement(const TextArray& a, std::int32_t i);
// a gets a copy of t as its new last element.
void arrayAppend(TextArray& a, const Text& t);

}  // namespace zemvo
