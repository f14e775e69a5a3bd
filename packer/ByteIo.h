// Little-endian access to byte buffers. Readers check bounds and report
// failure instead of reading past the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

using Bytes = std::vector<unsigned char>;

// A read-only window on bytes; every read is bounds-checked.
class ByteView {
public:
    ByteView() = default;
    // The view borrows the bytes: they must outlive it, and a vector must not reallocate while one
    // is in use.
    ByteView(const unsigned char* data, size_t size) : data_(data), size_(size) {}
    explicit ByteView(const Bytes& bytes) : data_(bytes.data()), size_(bytes.size()) {}

    size_t size() const { return size_; }
    const unsigned char* data() const { return data_; }

    // Subtracting instead of adding offset and length keeps huge values from wrapping past the
    // check. With size 10, offset 8 allows length 2 but not 3, and offset 10 allows length 0.
    bool contains(uint64_t offset, uint64_t length) const {
        return offset <= size_ && length <= size_ - offset;
    }
    // On failure value is left untouched, here and in read32.
    bool read16(uint64_t offset, uint16_t& value) const {
        if (!contains(offset, 2)) return false;
        const unsigned char* p = data_ + offset;
        value = static_cast<uint16_t>(p[0] | (p[1] << 8));
        return true;
    }
    bool read32(uint64_t offset, uint32_t& value) const {
        if (!contains(offset, 4)) return false;
        const unsigned char* p = data_ + offset;
        // Each byte is widened to unsigned first; shifted as an int, a high top byte would reach
        // the sign bit.
        value = uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) |
                (uint32_t{p[3]} << 24);
        return true;
    }
    // A range that does not fit gives an empty view, so a caller that must tell it from a valid
    // empty slice checks contains first.
    ByteView slice(uint64_t offset, uint64_t length) const {
        if (!contains(offset, length)) return ByteView();
        return ByteView(data_ + offset, static_cast<size_t>(length));
    }

private:
    const unsigned char* data_ = nullptr;
    size_t size_ = 0;
};

inline void put16(unsigned char* at, uint16_t value) {
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}

inline void put32(unsigned char* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Unlike ByteView's readers, the get and put functions check no bounds; the caller guarantees 2 or
// 4 bytes.
inline uint16_t get16(const unsigned char* at) {
    return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

inline uint32_t get32(const unsigned char* at) {
    return uint32_t{at[0]} | (uint32_t{at[1]} << 8) | (uint32_t{at[2]} << 16) |
           (uint32_t{at[3]} << 24);
}

inline void append16(Bytes& out, uint16_t value) {
    out.push_back(static_cast<unsigned char>(value));
    out.push_back(static_cast<unsigned char>(value >> 8));
}

inline void append32(Bytes& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// Works for alignments that are not powers of two: 513 to 512 gives 1024, and 512 stays 512. The
// sum must fit in 64 bits.
inline uint64_t alignUp(uint64_t value, uint64_t alignment) {
    return alignment == 0 ? value : (value + alignment - 1) / alignment * alignment;
}
