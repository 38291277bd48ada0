// A reader of DER tag-length-value items over bytes held elsewhere, for the signature checks
// on both platforms: they judge the exact bytes of a structure that the system's own
// decoders read more leniently (or, under Wine, differently). Single-byte tags and definite
// lengths of at most four bytes: all the signatures' structures use. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstring>

namespace zemvo::platform::der {

struct Bytes {
  const unsigned char* data = nullptr;
  std::size_t size = 0;
};

struct Tlv {
  unsigned char tag = 0;
  Bytes whole;    // tag, length and content
  Bytes content;  // the content alone
};

// Takes the next item off the front of in; false when it is not there whole.
inline bool next(Bytes* in, Tlv* tlv) {
  if (in->size < 2 || (in->data[0] & 0x1F) == 0x1F) return false;
  std::size_t header = 2;
  std::size_t length = in->data[1];
  if (length & 0x80) {
    const std::size_t count = length & 0x7F;
    if (count == 0 || count > 4 || in->size < 2 + count) return false;
    length = 0;
    for (std::size_t i = 0; i < count; ++i) length = length << 8 | in->data[2 + i];
    header += count;
  }
  if (length > in->size - header) return false;
  tlv->tag = in->data[0];
  tlv->whole = {in->data, header + length};
  tlv->content = {in->data + header, length};
  in->data += header + length;
  in->size -= header + length;
  return true;
}

inline bool nextTagged(Bytes* in, unsigned char tag, Tlv* tlv) {
  return next(in, tlv) && tlv->tag == tag;
}

// Takes the next item off the front of in when it has the tag: an optional field. False,
// with in untouched, when the next item is another one (or none).
inline bool nextIfTagged(Bytes* in, unsigned char tag, Tlv* tlv) {
  if (in->size == 0 || in->data[0] != tag) return false;
  return next(in, tlv);
}

inline bool equal(const Bytes& a, const Bytes& b) {
  return a.size == b.size && (a.size == 0 || std::memcmp(a.data, b.data, a.size) == 0);
}

template <std::size_t N>
bool equal(const Bytes& bytes, const unsigned char (&expected)[N]) {
  return equal(bytes, Bytes{expected, N});
}

}  // namespace zemvo::platform::der
