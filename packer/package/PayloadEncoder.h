// Compresses the package into the payload: one zlib stream without a preset
// dictionary, made on several threads. The package is cut into pieces of a
// fixed size, and each piece is deflated on its own (libdeflate or zlib, as
// CMakeLists.txt chooses). Every piece but the last ends with its final
// block marked not final and an empty stored block at a byte boundary, so
// the pieces joined in order, under one zlib header and the Adler-32
// combined from theirs, are one deflate stream, as pigz joins its pieces.
// The cut does not depend on the number of threads, so neither do the bytes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ByteIo.h"
#include "Packer.h"

// Large enough that cutting the package costs little (each piece starts
// without the 32 KiB of history a single stream would have: 0.12 % more
// payload on real binaries), small enough that the pieces each thread holds
// take little memory and that every core is kept busy.
constexpr size_t payloadPieceSize = size_t{1} << 20;

// The thread count that `settings` ask for: one per core unless given.
unsigned compressionThreads(const CompressionSettings& settings);

// Turns a complete raw deflate stream into a piece that another can follow:
// its final block marked not final, then an empty stored block that ends at
// a byte boundary. False when `deflate` is not one whole raw deflate stream.
bool makeJoinable(Bytes& deflate);

struct PayloadPiece;
class PieceCompressor;

class PayloadEncoder {
public:
    // Writes the stream for a package of `packageSize` bytes into `payload`;
    // `progress`, called on the thread that adds, follows the package bytes
    // compressed so far.
    PayloadEncoder(Bytes& payload, uint64_t packageSize, const CompressionSettings& settings,
                   ProgressCallback progress, size_t pieceSize = payloadPieceSize);
    ~PayloadEncoder();
    PayloadEncoder(const PayloadEncoder&) = delete;
    PayloadEncoder& operator=(const PayloadEncoder&) = delete;

    // False when no compressor or thread could start.
    bool ready() const { return !workers_.empty(); }
    // Appends package bytes; false when the encoder failed. What a worker
    // threw (std::bad_alloc) is thrown again here and by finish.
    bool add(const unsigned char* data, size_t size);
    // Ends the stream; the payload is then complete.
    bool finish();

private:
    void stopWorkers();
    void work(PieceCompressor& compressor);
    bool submit(bool last);
    bool commitUntil(const std::function<bool()>& enough);
    void append(const PayloadPiece& piece);

    Bytes& payload_;
    uint64_t packageSize_;
    ProgressCallback progress_;
    size_t pieceSize_;
    Bytes current_;  // the piece being filled
    unsigned long adler_ = 1;
    uint64_t committed_ = 0;  // package bytes whose piece is in the payload

    std::mutex mutex_;
    std::condition_variable workReady_;
    std::condition_variable pieceDone_;
    std::deque<std::unique_ptr<PayloadPiece>> pieces_;  // submitted and not yet in the payload, in order
    std::deque<PayloadPiece*> waiting_;                 // of those, the ones no worker has taken
    size_t uncompressed_ = 0;                           // of those, the ones not compressed yet
    bool failed_ = false;
    std::exception_ptr workerError_;  // the first exception a worker caught
    bool stopping_ = false;
    std::vector<std::unique_ptr<PieceCompressor>> compressors_;
    std::vector<std::thread> workers_;
};

// The largest payload the encoder gives for a package of `packageSize` bytes.
uint64_t payloadSizeBound(uint64_t packageSize, size_t pieceSize = payloadPieceSize);
