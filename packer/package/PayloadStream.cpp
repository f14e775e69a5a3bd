/*
 * Inflates one zlib stream piece by piece and hands out its bytes in order, separating faults of
 * the stream from faults of the file. start checks the header, opens zlib's state and sizes both
 * buffers, so it must succeed before the first read. read drains the output buffer and calls
 * inflateMore only when that is empty; readFully repeats read. A stream fault waits in fault_
 * until the bytes before it are handed out.
 */
#include "PayloadStream.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

constexpr uint64_t fourGiB = uint64_t{1} << 32;
constexpr size_t pieceSize = 1 << 16;

Status checkZlibHeader(const unsigned char (&head)[2]) {
    if (!isZlibHeader(head)) return Status::failure("the payload does not start with a zlib header");
    if (head[1] & 0x20) return Status::failure("the zlib stream asks for a preset dictionary, which the stub refuses");
    return Status::success();
}

}  // namespace

// The low four bits must name method 8 (deflate), the high four a window of at most 32 KiB, and
// the two bytes as one big-endian number must divide by 31. For 0x78 0x9C that is 30876 = 31 *
// 996, so it passes.
bool isZlibHeader(const unsigned char (&head)[2]) {
    const unsigned cmf = head[0], flg = head[1];
    return (cmf & 0x0F) == 8 && (cmf >> 4) <= 7 && (cmf * 256 + flg) % 31 == 0;
}

PayloadStream::PayloadStream(const ByteSource& file, uint64_t offset, uint64_t length)
    : file_(file), offset_(offset), length_(length) {}

PayloadStream::~PayloadStream() {
    // zlib's state exists only once inflateInit has succeeded.
    if (started_) inflateEnd(&stream_);
}

Status PayloadStream::start() {
    unsigned char head[2] = {};
    // Two bytes of header and four of Adler-32 are the least a zlib stream needs.
    if (length_ < 6) return Status::failure("the payload is too short to be a zlib stream");
    if (!file_.readAt(offset_, head, sizeof head)) return Status::failure("the payload cannot be read");
    Status status = checkZlibHeader(head);
    if (!status) return status;
    if (inflateInit(&stream_) != Z_OK) return Status::failure("zlib could not start");
    started_ = true;
    input_.resize(pieceSize);
    output_.resize(pieceSize);
    return Status::success();
}

// Inflates into the emptied output buffer; a fault is kept for after the
// bytes that came out before it, which are sound.
Status PayloadStream::inflateMore() {
    // Refills only once zlib has used up the last piece, since next_in points into input_ and a
    // new piece would overwrite unread bytes. With all input fed, inflate is still called, to
    // bring out what it holds back.
    if (stream_.avail_in == 0 && fed_ < length_) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(input_.size(), length_ - fed_));
        if (!file_.readAt(offset_ + fed_, input_.data(), piece))
            return Status::failure("the payload cannot be read (changed while being read?)");
        stream_.next_in = input_.data();
        stream_.avail_in = static_cast<uInt>(piece);
        fed_ += piece;
    }
    stream_.next_out = output_.data();
    stream_.avail_out = static_cast<uInt>(output_.size());
    const int result = inflate(&stream_, Z_NO_FLUSH);
    outputStart_ = 0;
    outputEnd_ = output_.size() - stream_.avail_out;
    inflated_ += outputEnd_;
    // Returned at once and not kept in fault_, so failed() does not count the size limit as a
    // fault of the stream.
    if (inflated_ >= fourGiB) return Status::failure("the package is 4 GiB or larger");
    if (result == Z_OK) return Status::success();
    const std::string message = stream_.msg ? stream_.msg : "data error";
    if (result == Z_STREAM_END) {
        ended_ = true;
        // Input zlib left unread lies after the stream: with 100 bytes fed, 10 unread and a length
        // of 100, consumed is 90 and 10 bytes are reported.
        const uint64_t consumed = fed_ - stream_.avail_in;
        if (consumed != length_)
            fault_ = Status::failure("the payload has " + std::to_string(length_ - consumed) +
                                     " bytes after the zlib stream");
    } else if (result == Z_NEED_DICT) {
        fault_ = Status::failure("the zlib stream asks for a preset dictionary");
    } else if (result == Z_DATA_ERROR) {
        fault_ = Status::failure("the zlib stream is corrupt: " + message);
        // zlib gives Z_DATA_ERROR for every kind of corruption; only its message tells a wrong
        // Adler-32 apart.
        checksumFault_ = stream_.msg && std::string(stream_.msg) == "incorrect data check";
    } else if (result == Z_BUF_ERROR && fed_ == length_ && stream_.avail_in == 0) {
        // Z_BUF_ERROR means only that no progress was possible. It is a truncation when no input
        // is left to feed; otherwise the next call brings more.
        fault_ = Status::failure("the zlib stream ends early (truncated payload)");
    } else if (result != Z_BUF_ERROR) {
        fault_ = Status::failure("the zlib stream cannot be inflated: " + message);
    }
    return Status::success();
}

Status PayloadStream::read(unsigned char* into, size_t size, size_t& got) {
    got = 0;
    // Loops because a round can consume input without giving output. The fault is looked at before
    // the end, as a stream with bytes after it sets both.
    while (outputStart_ == outputEnd_) {
        if (!fault_) {
            streamFault_ = true;
            return fault_;
        }
        if (ended_) return Status::success();
        Status status = inflateMore();
        if (!status) return status;
    }
    got = std::min(size, outputEnd_ - outputStart_);
    std::memcpy(into, output_.data() + outputStart_, got);
    outputStart_ += got;
    handedOut_ += got;
    return Status::success();
}

Status PayloadStream::readFully(unsigned char* into, size_t size, size_t& got) {
    got = 0;
    while (got < size) {
        size_t piece = 0;
        Status status = read(into + got, size - got, piece);
        if (!status) return status;
        // An empty piece is the package's end, so success with got below size means that it ended
        // early.
        if (piece == 0) break;
        got += piece;
    }
    return Status::success();
}
