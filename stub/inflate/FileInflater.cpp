#include "FileInflater.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr size_t outputFileBufferSize = 1 << 18;

// Adler-32 (RFC 1950) in a few bytes of code: zlib's own is unrolled for
// speed and would take 1.9 KiB of the stub.
uint32_t updateAdler32(uint32_t adler, const unsigned char* bytes, size_t length) {
    constexpr uint32_t modulus = 65521;
    constexpr size_t mostBeforeReducing = 5552;  // the sums cannot pass 32 bits before
    uint32_t low = adler & 0xFFFF, high = adler >> 16;
    while (length > 0) {
        size_t run = length < mostBeforeReducing ? length : mostBeforeReducing;
        length -= run;
        for (; run > 0; --run) {
            low += *bytes++;
            high += low;
        }
        low %= modulus;
        high %= modulus;
    }
    return (high << 16) | low;
}
constexpr unsigned presetDictionaryFlag = 0x20;
constexpr unsigned dictionaryIdLength = 4;
constexpr unsigned trailerLength = 4;

}  // namespace

int32_t inflateFile(const char* inputPath, const char* outputPath) {
    std::unique_ptr<FileInflater> inflater(new (std::nothrow) FileInflater());
    if (!inflater) return Z_MEM_ERROR;
    return inflater->expand(inputPath, outputPath);
}

int32_t progressPercentOf(uint32_t totalIn, int32_t inputLength_) {
    if (inputLength_ == 0) return 100;
    const uint32_t length = static_cast<uint32_t>(inputLength_);
    if (inputLength_ > 10000000) return static_cast<int32_t>(totalIn / (length / 100));
    return static_cast<int32_t>(totalIn * 100u / length);
}

FileInflater::FileInflater() {
    std::memset(&stream_, 0, sizeof stream_);
    stream_.zalloc = Z_NULL;
    stream_.zfree = Z_NULL;
    stream_.opaque = Z_NULL;
}

void FileInflater::reportProgress(int32_t) {}
void FileInflater::reportStatus(const char*) {}

int32_t FileInflater::expand(const char* inputPath, const char* outputPath) {
    abortRequested_ = 0;
    bytesRead_ = 0;
    stream_.next_in = inputBuffer_;
    stream_.avail_in = 0;
    check_ = 1;  // the Adler-32 of nothing

    inputFile_ = std::fopen(inputPath, "rb");
    outputFile_ = std::fopen(outputPath, "wb");
    if (!inputFile_ || !outputFile_ || !takeInputLength()) return failToOpen();
    // Written through a large buffer; a write that fails when the buffer is
    // written out (a full disk) shows up as a short fwrite, a failed flush
    // or a failed close, and each gives -1.
    std::setvbuf(outputFile_, nullptr, _IOFBF, outputFileBufferSize);

    lastResult_ = readHeader();
    if (lastResult_ == Z_OK) lastResult_ = inflateData();
    if (lastResult_ == Z_STREAM_END) lastResult_ = readTrailer();
    if (!closeOutput()) lastResult_ = inflateWriteFailed;

    reportProgress(progressPercent());
    if (abortRequested_ != 0) {
        reportStatus("User Abort");
    } else if (lastResult_ == Z_OK) {
        reportStatus("Success");
    } else {
        reportStatus("Zlib Error");
    }
    closeFiles();
    return abortRequested_ != 0 ? inflateUserAbort : lastResult_;
}

int32_t FileInflater::failToOpen() {
    closeFiles();
    return Z_ERRNO;
}

// The input's length, the read position back at its start; false when the
// length cannot be taken (a pipe, say) or does not fit in 31 bits.
bool FileInflater::takeInputLength() {
    if (std::fseek(inputFile_, 0, SEEK_END) != 0) return false;
    const long length = std::ftell(inputFile_);
    if (length < 0 || length > INT32_MAX) return false;
    inputLength_ = static_cast<int32_t>(length);
    return std::fseek(inputFile_, 0, SEEK_SET) == 0;
}

uint32_t FileInflater::fillInput() {
    stream_.next_in = inputBuffer_;
    stream_.avail_in = static_cast<uInt>(std::fread(inputBuffer_, 1, bufferSize, inputFile_));
    bytesRead_ += stream_.avail_in;
    return stream_.avail_in;
}

bool FileInflater::nextByte(unsigned& byte) {
    if (stream_.avail_in == 0 && fillInput() == 0) return false;
    byte = *stream_.next_in++;
    --stream_.avail_in;
    return true;
}

// The zlib header as inflate() checks it with a 15-bit window: the check
// bits, the method, the window size, then a preset dictionary's id.
int32_t FileInflater::readHeader() {
    unsigned method = 0;
    unsigned flags = 0;
    if (!nextByte(method) || !nextByte(flags)) return Z_BUF_ERROR;
    if (((method << 8) | flags) % 31 != 0) return Z_DATA_ERROR;
    if ((method & 0x0f) != Z_DEFLATED) return Z_DATA_ERROR;
    if ((method >> 4) + 8 > windowBits) return Z_DATA_ERROR;
    if ((flags & presetDictionaryFlag) == 0) return Z_OK;
    unsigned idByte = 0;
    for (unsigned i = 0; i < dictionaryIdLength; ++i)
        if (!nextByte(idByte)) return Z_BUF_ERROR;
    return Z_NEED_DICT;  // none is ever supplied
}

// The deflate data, from what the header left of the first piece on.
// Returns Z_STREAM_END when the last block is done, else the failure.
int32_t FileInflater::inflateData() {
    // Without memory for zlib's state the stream cannot start, which inflate()
    // reports as a stream error.
    if (inflateBackInit(&stream_, windowBits, window_) != Z_OK) return Z_STREAM_ERROR;
    // Until the window has been filled once, inflateBack takes a distance of
    // up to twice the bytes inflated so far, reading the window's unwritten
    // end: zeroed, that reads zeros, never an earlier run's bytes.
    std::memset(window_, 0, sizeof window_);
    int32_t result = inflateBack(&stream_, supplyInput, this, takeOutput, this);
    if (lastResult_ == inflateWriteFailed) result = inflateWriteFailed;
    // inflateBack hands back what it left of the last piece.
    if (stream_.next_in == Z_NULL) {
        stream_.next_in = inputBuffer_;
        stream_.avail_in = 0;
    }
    inflateBackEnd(&stream_);
    return result;
}

unsigned FileInflater::supplyInput(void* self, unsigned char** input) {
    FileInflater& inflater = *static_cast<FileInflater*>(self);
    inflater.stream_.avail_in = 0;  // all of the previous piece was used
    inflater.reportProgress(inflater.progressPercent());
    if (inflater.abortRequested_ != 0) return 0;
    *input = inflater.inputBuffer_;
    return inflater.fillInput();
}

int FileInflater::takeOutput(void* self, unsigned char* output, unsigned length) {
    FileInflater& inflater = *static_cast<FileInflater*>(self);
    inflater.check_ = updateAdler32(inflater.check_, output, length);
    if (std::fwrite(output, 1, length, inflater.outputFile_) < length) {
        inflater.lastResult_ = inflateWriteFailed;
        return 1;  // stops inflateBack
    }
    return 0;
}

// The Adler-32 of the inflated bytes, most significant byte first.
int32_t FileInflater::readTrailer() {
    uint32_t stored = 0;
    unsigned byte = 0;
    for (unsigned i = 0; i < trailerLength; ++i) {
        if (!nextByte(byte)) return Z_BUF_ERROR;
        stored = (stored << 8) | byte;
    }
    return stored == check_ ? Z_OK : Z_DATA_ERROR;
}

int32_t FileInflater::progressPercent() const {
    return progressPercentOf(bytesRead_ - stream_.avail_in, inputLength_);
}

// Writes out what the output's buffer holds and closes it; false when either
// fails, for then the last bytes may not have reached the disk.
bool FileInflater::closeOutput() {
    const bool flushed = std::fflush(outputFile_) == 0;
    const bool closed = std::fclose(outputFile_) == 0;
    outputFile_ = nullptr;
    return flushed && closed;
}

// The input is only read: how its close goes changes nothing.
void FileInflater::closeFiles() {
    if (inputFile_) std::fclose(inputFile_);
    inputFile_ = nullptr;
    if (outputFile_) closeOutput();
}
