// A reader of DER, the encoding of signatures: one element at a time, each
// bounds-checked. Definite lengths and one-byte tags only, which DER uses.
#pragma once

#include <cstdint>
#include <string>

#include "ByteIo.h"

namespace der {

constexpr unsigned char tagInteger = 0x02;
constexpr unsigned char tagOctetString = 0x04;
constexpr unsigned char tagObjectIdentifier = 0x06;
constexpr unsigned char tagSequence = 0x30;
constexpr unsigned char tagSet = 0x31;
constexpr unsigned char tagContext0 = 0xA0;  // [0], constructed

struct Element {
    unsigned char tag = 0;
    ByteView content;
};

class Reader {
public:
    Reader() = default;
    explicit Reader(ByteView bytes) : bytes_(bytes) {}

    bool atEnd() const { return at_ == bytes_.size(); }
    // Reads the next element; false at the end or when it is malformed or
    // runs past the bytes.
    bool next(Element& element);
    // Reads the next element, which must have tag `tag`.
    bool expect(unsigned char tag, Element& element);

private:
    ByteView bytes_;
    size_t at_ = 0;
};

// Whether `element` is an object identifier whose content is `encoded`.
bool isObjectIdentifier(const Element& element, const Bytes& encoded);

// An object identifier's content in dotted form ("1.3.14.3.2.26"); empty when malformed.
std::string dottedObjectIdentifier(ByteView content);

}  // namespace der
