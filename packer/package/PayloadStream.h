// A payload inflated as a stream, read in order from its start: exactly one
// zlib stream without a preset dictionary, its Adler-32 checked, nothing
// after it, of a package below 4 GiB. Holds two 64 KiB buffers and zlib's
// state, whatever the payload's size.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ByteIo.h"
#include "Status.h"

// A zlib header of deflate with a window of up to 32 KiB (any flags).
bool isZlibHeader(const unsigned char (&head)[2]);

class PayloadStream {
public:
    // The `length` bytes of `file` at `offset`.
    PayloadStream(const ByteSource& file, uint64_t offset, uint64_t length);
    ~PayloadStream();
    PayloadStream(const PayloadStream&) = delete;
    PayloadStream& operator=(const PayloadStream&) = delete;

    // Checks the zlib header and starts inflating.
    Status start();
    // Up to `size` bytes of the package into `into`; `got` is 0 at its end.
    // A fault of the stream is reported once the bytes before it are read.
    Status read(unsigned char* into, size_t size, size_t& got);
    // `size` bytes, unless the package ends first: `got` tells how many.
    Status readFully(unsigned char* into, size_t size, size_t& got);
    // The package's bytes handed out so far.
    uint64_t produced() const { return handedOut_; }
    // Whether read failed for a fault of the stream itself (its data, its
    // end, its Adler-32), rather than of the file or the package's size;
    // and whether that fault is the Adler-32 at its end.
    bool failed() const { return streamFault_; }
    bool checksumFailed() const { return streamFault_ && checksumFault_; }

private:
    Status inflateMore();

    const ByteSource& file_;
    uint64_t offset_, length_;
    z_stream stream_{};
    bool started_ = false;
    bool ended_ = false;    // the zlib stream ended, checked
    Status fault_;          // a fault found after the bytes still buffered
    bool streamFault_ = false;
    bool checksumFault_ = false;
    std::vector<unsigned char> input_, output_;
    size_t outputStart_ = 0, outputEnd_ = 0;
    uint64_t fed_ = 0, inflated_ = 0, handedOut_ = 0;
};
