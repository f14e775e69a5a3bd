#include "PayloadEncoder.h"

#include <zlib.h>

#include <memory>

#ifdef QUENDRA_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace {

#ifdef QUENDRA_HAVE_LIBDEFLATE

constexpr int strongestLevel = 12;

// libdeflate compresses in one call: the package is gathered first.
class LibdeflateEncoder : public PayloadEncoder {
public:
    LibdeflateEncoder(Bytes& payload, uint64_t packageSize) : payload_(payload) {
        package_.reserve(static_cast<size_t>(packageSize));
    }

    bool compressesAsItGoes() const override { return false; }

    bool add(const unsigned char* data, size_t size) override {
        package_.insert(package_.end(), data, data + size);
        return true;
    }

    // The output block is left uninitialised: only the pages the stream
    // fills take memory, so an incompressible package peaks at twice its
    // size and a compressible one at less.
    bool finish() override {
        libdeflate_compressor* compressor = libdeflate_alloc_compressor(strongestLevel);
        if (!compressor) return false;
        const size_t bound = libdeflate_zlib_compress_bound(compressor, package_.size());
        const std::unique_ptr<unsigned char[]> output(new unsigned char[bound]);
        const size_t written = libdeflate_zlib_compress(compressor, package_.data(), package_.size(), output.get(), bound);
        libdeflate_free_compressor(compressor);
        Bytes().swap(package_);
        payload_.assign(output.get(), output.get() + written);
        return written != 0;
    }

private:
    Bytes& payload_;
    Bytes package_;
};

#else

constexpr int memoryLevel = 8;  // zlib's default; 9 gave no smaller streams on samples

class ZlibEncoder : public PayloadEncoder {
public:
    explicit ZlibEncoder(Bytes& payload) : payload_(payload) {
        ready_ = deflateInit2(&stream_, Z_BEST_COMPRESSION, Z_DEFLATED, MAX_WBITS, memoryLevel,
                              Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~ZlibEncoder() override {
        if (ready_) deflateEnd(&stream_);
    }
    ZlibEncoder(const ZlibEncoder&) = delete;
    ZlibEncoder& operator=(const ZlibEncoder&) = delete;

    bool ready() const { return ready_; }
    bool compressesAsItGoes() const override { return true; }
    bool add(const unsigned char* data, size_t size) override { return run(data, size, Z_NO_FLUSH); }
    bool finish() override { return run(nullptr, 0, Z_FINISH); }

private:
    bool run(const unsigned char* data, size_t size, int flush) {
        stream_.next_in = const_cast<Bytef*>(data);
        stream_.avail_in = static_cast<uInt>(size);
        unsigned char buffer[1 << 16];
        for (;;) {
            stream_.next_out = buffer;
            stream_.avail_out = sizeof buffer;
            const int result = deflate(&stream_, flush);
            if (result == Z_STREAM_ERROR) return false;
            payload_.insert(payload_.end(), buffer, buffer + (sizeof buffer - stream_.avail_out));
            if (flush == Z_FINISH ? result == Z_STREAM_END : stream_.avail_in == 0 && stream_.avail_out != 0)
                return true;
        }
    }

    z_stream stream_{};
    Bytes& payload_;
    bool ready_ = false;
};

#endif

}  // namespace

std::unique_ptr<PayloadEncoder> makePayloadEncoder(Bytes& payload, uint64_t packageSize) {
#ifdef QUENDRA_HAVE_LIBDEFLATE
    return std::make_unique<LibdeflateEncoder>(payload, packageSize);
#else
    (void)packageSize;
    auto encoder = std::make_unique<ZlibEncoder>(payload);
    if (!encoder->ready()) return nullptr;
    return encoder;
#endif
}

uint64_t payloadSizeBound(uint64_t packageSize) {
#ifdef QUENDRA_HAVE_LIBDEFLATE
    return libdeflate_zlib_compress_bound(nullptr, static_cast<size_t>(packageSize));
#else
    // zlib's compressBound, in 64 bits: uLong has 32 on Windows.
    return packageSize + (packageSize >> 12) + (packageSize >> 14) + (packageSize >> 25) + 13;
#endif
}

const char* payloadEncoderName() {
#ifdef QUENDRA_HAVE_LIBDEFLATE
    return "libdeflate 12";
#else
    return "zlib 9";
#endif
}
