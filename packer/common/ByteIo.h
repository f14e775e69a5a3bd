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
    // The view does not own or copy the bytes: the buffer must outlive it and every slice taken
    // from it.
    ByteView(const unsigned char* data, size_t size) : data_(data), size_(size) {}
    // A vector that later grows may move its storage, which leaves this view pointing at freed
    // memory.
    explicit ByteView(const Bytes& bytes) : data_(bytes.data()), size_(bytes.size()) {}

    size_t size() const { return size_; }
    const unsigned char* data() const { return data_; }

    // Compares without adding, since offset + length can wrap. With size 10, offset 8 and length
    // 2^64 - 4 the sum would be 4 and seem to fit; here the length is held against 2 and refused.
    // The first test keeps the subtraction from wrapping. An empty range at the very end is
    // accepted.
    bool contains(uint64_t offset, uint64_t length) const {
        return offset <= size_ && length <= size_ - offset;
    }
    // On failure `value` keeps what it had, so the result must be looked at before it is used.
    bool read16(uint64_t offset, uint16_t& value) const {
        if (!contains(offset, 2)) return false;
        const unsigned char* p = data_ + offset;
        value = static_cast<uint16_t>(p[0] | (p[1] << 8));
        return true;
    }
    bool read32(uint64_t offset, uint32_t& value) const {
        if (!contains(offset, 4)) return false;
        const unsigned char* p = data_ + offset;
        // Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more would
        // be shifted into the sign bit.
        value = uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) |
                (uint32_t{p[3]} << 24);
        return true;
    }
    // A range that does not fit gives an empty view, whose size is the same as that of a valid
    // slice of length 0. Callers that must tell them apart ask contains first.
    ByteView slice(uint64_t offset, uint64_t length) const {
        if (!contains(offset, length)) return ByteView();
        return ByteView(data_ + offset, static_cast<size_t>(length));
    }

private:
    const unsigned char* data_ = nullptr;
    size_t size_ = 0;
};

// Bytes read by offset from a file or from memory, every read bounds-checked:
// large inputs are read piece by piece, never held whole.
class ByteSource {
public:
    virtual ~ByteSource() = default;

    virtual uint64_t size() const = 0;
    // Copies `length` bytes at `offset`; false when they are not all there or
    // cannot be read.
    virtual bool readAt(uint64_t offset, void* into, size_t length) const = 0;

    bool contains(uint64_t offset, uint64_t length) const { return offset <= size() && length <= size() - offset; }
    bool read16(uint64_t offset, uint16_t& value) const {
        unsigned char p[2];
        if (!readAt(offset, p, 2)) return false;
        value = static_cast<uint16_t>(p[0] | (p[1] << 8));
        return true;
    }
    bool read32(uint64_t offset, uint32_t& value) const {
        unsigned char p[4];
        if (!readAt(offset, p, 4)) return false;
        value = uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
        return true;
    }
    // The range is checked before the resize, so a bogus length from a damaged file cannot cause a
    // huge allocation. A refused range leaves `out` alone, but a failed readAt leaves it already
    // resized.
    bool readBytes(uint64_t offset, uint64_t length, Bytes& out) const {
        if (!contains(offset, length)) return false;
        out.resize(static_cast<size_t>(length));
        return length == 0 || readAt(offset, out.data(), out.size());
    }
};

// A ByteSource over bytes in memory.
class MemorySource : public ByteSource {
public:
    // Keeps a view, not a copy, so the bytes must outlive the source.
    explicit MemorySource(ByteView bytes) : bytes_(bytes) {}
    explicit MemorySource(const Bytes& bytes) : bytes_(bytes) {}

    uint64_t size() const override { return bytes_.size(); }
    bool readAt(uint64_t offset, void* into, size_t length) const override {
        if (!contains(offset, length)) return false;
        // An empty view may hold a null pointer, which memcpy must not be given even for length 0.
        if (length != 0) std::memcpy(into, bytes_.data() + offset, length);
        return true;
    }

private:
    ByteView bytes_;
};

// Unchecked, like put32, get16 and get32: the caller makes sure that the bytes at `at` exist.
inline void put16(unsigned char* at, uint16_t value) {
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}

// Lowest byte first: 0x12345678 is stored as 78 56 34 12.
inline void put32(unsigned char* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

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

// Growing `out` can move its storage, so pointers and views into it do not survive the call.
inline void append32(Bytes& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// Works for any alignment, not just powers of two: 13 aligned to 8 is 20 / 8 * 8 = 16, and 16
// stays 16. Alignment 0 means none and avoids a division by zero. The sum must fit in 64 bits.
inline uint64_t alignUp(uint64_t value, uint64_t alignment) {
    return alignment == 0 ? value : (value + alignment - 1) / alignment * alignment;
}
