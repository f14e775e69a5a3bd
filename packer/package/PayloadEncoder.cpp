#include "PayloadEncoder.h"

#include <zlib.h>

#include <algorithm>
#include <system_error>

#ifdef QUENDRA_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

struct PayloadPiece {
    Bytes input;
    size_t inputSize = 0;
    bool last = false;
    Bytes output;  // raw deflate; joinable unless last
    unsigned long adler = 1;
    bool done = false;
};

namespace {

// An empty stored block after the three header bits: LEN 0, NLEN 0xFFFF.
constexpr unsigned char emptyStoredLengths[] = {0x00, 0x00, 0xFF, 0xFF};
constexpr size_t joinBytes = 1 + sizeof emptyStoredLengths;
constexpr size_t zlibHeaderSize = 2;
constexpr size_t zlibTrailerSize = 4;  // the Adler-32, big-endian

// inflate()'s data_type after a return with Z_BLOCK.
constexpr int unusedBitsMask = 7;
constexpr int inLastBlock = 64;
constexpr int atBlockBoundary = 128;

// Where a raw deflate stream's final block starts (the bit of its BFINAL
// flag) and how many padding bits follow its end in the last byte.
struct FinalBlock {
    uint64_t headerBit = 0;
    int paddingBits = 0;
};

// zlib's inflate() with Z_BLOCK stops at every block boundary and tells the
// bits left unused in the last byte it took.
bool findFinalBlock(const Bytes& deflate, FinalBlock& found) {
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return false;
    unsigned char discarded[1 << 15];
    stream.next_in = const_cast<Bytef*>(deflate.data());
    stream.avail_in = static_cast<uInt>(deflate.size());
    int result = Z_OK;
    while (result == Z_OK) {
        stream.next_out = discarded;
        stream.avail_out = sizeof discarded;
        result = inflate(&stream, Z_BLOCK);
        if (result != Z_OK || !(stream.data_type & atBlockBoundary)) continue;
        const int unused = stream.data_type & unusedBitsMask;
        if (stream.data_type & inLastBlock) found.paddingBits = unused;
        else found.headerBit = uint64_t{deflate.size() - stream.avail_in} * 8 - unused;
    }
    const bool whole = result == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    return whole;
}

// The zlib header's FLEVEL, as libdeflate and zlib set it: informative only.
Bytes zlibHeader(int level) {
    const unsigned hint = level < 2 ? 0 : level < 6 ? 1 : level < 8 ? 2 : 3;
    const unsigned cmf = 0x78;  // deflate, 32 KiB window
    unsigned flg = hint << 6;
    flg += 31 - (cmf * 256 + flg) % 31;
    return {static_cast<unsigned char>(cmf), static_cast<unsigned char>(flg)};
}

size_t pieceCount(uint64_t packageSize, size_t pieceSize) {
    return static_cast<size_t>(std::max<uint64_t>(1, (packageSize + pieceSize - 1) / pieceSize));
}

// A piece's stream, copied out of the compressor's scratch block at its own
// size, with room for the bytes that make it joinable.
void keepWritten(const Bytes& scratch, size_t written, Bytes& output) {
    output.reserve(written + joinBytes);
    output.assign(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(written));
}

}  // namespace

#ifdef QUENDRA_HAVE_LIBDEFLATE

class PieceCompressor {
public:
    explicit PieceCompressor(int level) : compressor_(libdeflate_alloc_compressor(level)) {}
    ~PieceCompressor() { libdeflate_free_compressor(compressor_); }
    PieceCompressor(const PieceCompressor&) = delete;
    PieceCompressor& operator=(const PieceCompressor&) = delete;

    bool ready() const { return compressor_ != nullptr; }

    bool compress(const Bytes& input, bool last, Bytes& output) {
        scratch_.resize(std::max<size_t>(scratch_.size(), bound(input.size())));
        const size_t written =
            libdeflate_deflate_compress(compressor_, input.data(), input.size(), scratch_.data(), scratch_.size());
        if (written == 0) return false;
        keepWritten(scratch_, written, output);
        return last || makeJoinable(output);
    }

    static uint64_t bound(size_t size) { return libdeflate_deflate_compress_bound(nullptr, size); }

private:
    libdeflate_compressor* compressor_;
    Bytes scratch_;  // reused from piece to piece
};

#else

// zlib ends a piece that another follows the same way with Z_SYNC_FLUSH.
class PieceCompressor {
public:
    explicit PieceCompressor(int level) {
        constexpr int memoryLevel = 8;  // zlib's default; 9 gave no smaller streams on samples
        ready_ = deflateInit2(&stream_, std::min(level, Z_BEST_COMPRESSION), Z_DEFLATED, -MAX_WBITS, memoryLevel,
                              Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~PieceCompressor() {
        if (ready_) deflateEnd(&stream_);
    }
    PieceCompressor(const PieceCompressor&) = delete;
    PieceCompressor& operator=(const PieceCompressor&) = delete;

    bool ready() const { return ready_; }

    bool compress(const Bytes& input, bool last, Bytes& output) {
        if (deflateReset(&stream_) != Z_OK) return false;
        scratch_.resize(std::max<size_t>(scratch_.size(), bound(input.size())));
        stream_.next_in = const_cast<Bytef*>(input.data());
        stream_.avail_in = static_cast<uInt>(input.size());
        stream_.next_out = scratch_.data();
        stream_.avail_out = static_cast<uInt>(scratch_.size());
        const int result = deflate(&stream_, last ? Z_FINISH : Z_SYNC_FLUSH);
        if (last ? result != Z_STREAM_END : result != Z_OK || stream_.avail_out == 0) return false;
        keepWritten(scratch_, scratch_.size() - stream_.avail_out, output);
        return true;
    }

    // zlib's compressBound less its wrapper, and the flush's empty stored block.
    static uint64_t bound(size_t size) {
        return uint64_t{size} + (size >> 12) + (size >> 14) + (size >> 25) + 7 + joinBytes;
    }

private:
    z_stream stream_{};
    bool ready_ = false;
    Bytes scratch_;  // reused from piece to piece
};

#endif

unsigned compressionThreads(const CompressionSettings& settings) {
    if (settings.threads != 0) return settings.threads;
    return std::max(1u, std::thread::hardware_concurrency());
}

bool makeJoinable(Bytes& deflate) {
    FinalBlock block;
    if (!findFinalBlock(deflate, block)) return false;
    deflate[static_cast<size_t>(block.headerBit / 8)] &= static_cast<unsigned char>(~(1u << (block.headerBit % 8)));
    // The stored block's three header bits are zeros: in the padding when it
    // has room, else in a byte of their own; then its lengths, byte-aligned.
    deflate.back() &= static_cast<unsigned char>(0xFF >> block.paddingBits);
    if (block.paddingBits < 3) deflate.push_back(0);
    deflate.insert(deflate.end(), std::begin(emptyStoredLengths), std::end(emptyStoredLengths));
    return true;
}

PayloadEncoder::PayloadEncoder(Bytes& payload, uint64_t packageSize, const CompressionSettings& settings,
                               ProgressCallback progress, size_t pieceSize)
    : payload_(payload), packageSize_(packageSize), progress_(std::move(progress)), pieceSize_(pieceSize) {
    payload_ = zlibHeader(settings.level);
    // Only the pages the stream fills take memory.
    payload_.reserve(static_cast<size_t>(payloadSizeBound(packageSize, pieceSize)));
    current_.reserve(pieceSize_);
    const size_t threads = std::min<size_t>(compressionThreads(settings), pieceCount(packageSize, pieceSize));
    // Reserved first: a thread starts with a compressor the vector owns already.
    compressors_.reserve(threads);
    workers_.reserve(threads);
    try {
        for (size_t i = 0; i < threads; ++i) {
            auto compressor = std::make_unique<PieceCompressor>(settings.level);
            if (!compressor->ready()) break;
            compressors_.push_back(std::move(compressor));
            try {
                workers_.emplace_back(&PayloadEncoder::work, this, std::ref(*compressors_.back()));
            } catch (const std::system_error&) {
                compressors_.pop_back();
                break;  // as many threads as the system gives
            }
        }
    } catch (...) {
        stopWorkers();
        throw;
    }
}

PayloadEncoder::~PayloadEncoder() { stopWorkers(); }

void PayloadEncoder::stopWorkers() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    workReady_.notify_all();
    for (std::thread& worker : workers_)
        if (worker.joinable()) worker.join();
}

// What a compressor throws (running out of memory) ends the encoder: the
// thread that adds throws it again.
void PayloadEncoder::work(PieceCompressor& compressor) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        workReady_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
        if (stopping_) return;
        PayloadPiece& piece = *waiting_.front();
        waiting_.pop_front();
        lock.unlock();
        bool compressed = false;
        std::exception_ptr error;
        try {
            piece.adler = adler32(1, piece.input.data(), static_cast<uInt>(piece.input.size()));
            compressed = compressor.compress(piece.input, piece.last, piece.output);
        } catch (...) {
            error = std::current_exception();
        }
        Bytes().swap(piece.input);
        lock.lock();
        piece.done = true;
        --uncompressed_;
        failed_ = failed_ || !compressed;
        if (error && !workerError_) workerError_ = error;
        pieceDone_.notify_all();
    }
}

bool PayloadEncoder::add(const unsigned char* data, size_t size) {
    while (size > 0) {
        // A full piece waits for more bytes: only finish knows the last one.
        if (current_.size() == pieceSize_ && !submit(false)) return false;
        const size_t taken = std::min(size, pieceSize_ - current_.size());
        current_.insert(current_.end(), data, data + taken);
        data += taken;
        size -= taken;
    }
    return true;
}

bool PayloadEncoder::finish() {
    if (!submit(true) || !commitUntil([this] { return pieces_.empty(); })) return false;
    for (int shift = 24; shift >= 0; shift -= 8) payload_.push_back(static_cast<unsigned char>(adler_ >> shift));
    return true;
}

bool PayloadEncoder::submit(bool last) {
    auto piece = std::make_unique<PayloadPiece>();
    piece->input.swap(current_);
    piece->inputSize = piece->input.size();
    piece->last = last;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        waiting_.push_back(piece.get());
        pieces_.push_back(std::move(piece));
        ++uncompressed_;
    }
    if (!last) current_.reserve(pieceSize_);
    workReady_.notify_one();
    // One piece waits for the next worker that is free while the next is
    // read: the package is read about as fast as it is compressed. Pieces
    // compressed out of turn, up to a few per worker, wait for the ones
    // before them, so that a slow piece holds no worker up.
    const size_t workers = workers_.size();
    return commitUntil([this, workers] { return uncompressed_ <= workers && pieces_.size() < 4 * workers; });
}

// Moves the compressed pieces at the front into the payload, in order, and
// waits for more until `enough` (read under the lock) holds.
bool PayloadEncoder::commitUntil(const std::function<bool()>& enough) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (workerError_) std::rethrow_exception(workerError_);
        if (failed_) return false;
        while (!pieces_.empty() && pieces_.front()->done) {
            const std::unique_ptr<PayloadPiece> piece = std::move(pieces_.front());
            pieces_.pop_front();
            lock.unlock();
            append(*piece);
            lock.lock();
        }
        if (enough()) return true;
        pieceDone_.wait(lock);
    }
}

void PayloadEncoder::append(const PayloadPiece& piece) {
    payload_.insert(payload_.end(), piece.output.begin(), piece.output.end());
    adler_ = adler32_combine(adler_, piece.adler, static_cast<z_off_t>(piece.inputSize));
    committed_ += piece.inputSize;
    if (progress_) progress_(committed_, packageSize_);
}

uint64_t payloadSizeBound(uint64_t packageSize, size_t pieceSize) {
    const uint64_t fullPieces = packageSize / pieceSize;
    const size_t rest = static_cast<size_t>(packageSize % pieceSize);
    const uint64_t deflated = fullPieces * (PieceCompressor::bound(pieceSize) + joinBytes) + PieceCompressor::bound(rest);
    return zlibHeaderSize + deflated + zlibTrailerSize;
}
