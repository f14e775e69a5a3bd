// Compresses the package into the payload: one zlib stream without a preset
// dictionary. With libdeflate (Linux builds) the whole package is gathered,
// in one block of its exact size, and compressed at libdeflate's strongest
// level; without it (the Windows
// build) zlib streams it at level 9. Each encoder always gives the same bytes
// for the same package, but the two give different (equally valid) streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "ByteIo.h"

class PayloadEncoder {
public:
    virtual ~PayloadEncoder() = default;

    // Appends package bytes; false when the encoder failed.
    virtual bool add(const unsigned char* data, size_t size) = 0;
    // Ends the stream; the payload is then complete.
    virtual bool finish() = 0;
    // Whether add compresses as it goes; else finish does all the work, and
    // cannot tell how far it is.
    virtual bool compressesAsItGoes() const = 0;
};

// The build's encoder for a package of `packageSize` bytes, writing into
// `payload`; null when it cannot start.
std::unique_ptr<PayloadEncoder> makePayloadEncoder(Bytes& payload, uint64_t packageSize);

// The largest payload the build's encoder gives for a package of `packageSize` bytes.
uint64_t payloadSizeBound(uint64_t packageSize);

// "libdeflate 12" or "zlib 9".
const char* payloadEncoderName();
