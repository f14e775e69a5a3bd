/*
 * Walks DER-encoded bytes one element at a time and turns object identifiers into dotted text. An
 * element's content is a slice that a caller can give to a new Reader to descend into nested
 * elements.
 */
#include "Der.h"

#include <algorithm>

namespace der {

// The position moves only on success, so a failed read leaves the reader where it was.
bool Reader::next(Element& element) {
    if (!bytes_.contains(at_, 2)) return false;
    const unsigned char tag = bytes_.data()[at_];
    const unsigned char first = bytes_.data()[at_ + 1];
    if ((tag & 0x1F) == 0x1F) return false;  // a tag number of more than one byte
    size_t headerSize = 2;
    uint64_t length = first;
    if (first & 0x80) {
        // The low seven bits count the length bytes that follow: 82 01 F4 means 500, with a 4-byte
        // header. A count of 0 would be the indefinite form.
        const unsigned lengthBytes = first & 0x7F;
        if (lengthBytes == 0 || lengthBytes > 4 || !bytes_.contains(at_ + 2, lengthBytes)) return false;
        length = 0;
        for (unsigned i = 0; i < lengthBytes; ++i) length = length << 8 | bytes_.data()[at_ + 2 + i];
        headerSize += lengthBytes;
    }
    if (!bytes_.contains(at_ + headerSize, length)) return false;
    element.tag = tag;
    element.content = bytes_.slice(at_ + headerSize, length);
    at_ += headerSize + static_cast<size_t>(length);
    return true;
}

bool Reader::expect(unsigned char tag, Element& element) {
    return next(element) && element.tag == tag;
}

bool isObjectIdentifier(const Element& element, const Bytes& encoded) {
    return element.tag == tagObjectIdentifier && element.content.size() == encoded.size() &&
           std::equal(encoded.begin(), encoded.end(), element.content.data());
}

std::string dottedObjectIdentifier(ByteView content) {
    std::string text;
    uint64_t value = 0;
    bool first = true;
    for (size_t i = 0; i < content.size(); ++i) {
        const unsigned char byte = content.data()[i];
        // Refuses a number whose next shift would lose its top bits.
        if (value > (UINT64_MAX >> 7)) return "";
        value = value << 7 | (byte & 0x7F);
        if (byte & 0x80) continue;
        if (first) {
            // The first number packs two, as 40 * top + second: 43 gives "1.3" and 85 gives "2.5".
            const uint64_t top = value < 80 ? value / 40 : 2;
            text = std::to_string(top) + "." + std::to_string(value - 40 * top);
            first = false;
        } else {
            text += "." + std::to_string(value);
        }
        value = 0;
    }
    return content.size() != 0 && (content.data()[content.size() - 1] & 0x80) == 0 ? text : "";
}

}  // namespace der
