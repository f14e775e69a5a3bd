/*
 * Inflates one zlib stream from file to file through two fixed 4 KiB buffers. expand opens both
 * files, runMainPhase feeds the input until it runs out or inflate stops, and runFinishingPhase
 * then pushes out what zlib still holds. The phases share stream_ and lastResult_; drainOutput
 * overwrites lastResult_ when a write fails, so it has to be tested after the drain, not before.
 */
#include "FileInflater.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr size_t outputFileBufferSize = 1 << 18;

}  // namespace

int32_t inflateFile(const char* inputPath, const char* outputPath) {
    std::unique_ptr<FileInflater> inflater(new (std::nothrow) FileInflater());
    if (!inflater) return Z_MEM_ERROR;
    return inflater->expand(inputPath, outputPath);
}

// Two forms keep the arithmetic within 32 bits: at 10,000,000 bytes the product reaches at most
// 1,000,000,000, while much longer inputs would overflow it. For length 250 and totalIn 125 the
// result is 12500 / 250 = 50; for 20,000,000 and 5,000,000 it is 5000000 / 200000 = 25. An empty
// input counts as fully consumed, which also avoids a division by zero.
int32_t progressPercentOf(uint32_t totalIn, int32_t inputLength_) {
    if (inputLength_ == 0) return 100;
    const uint32_t length = static_cast<uint32_t>(inputLength_);
    if (inputLength_ > 10000000) return static_cast<int32_t>(totalIn / (length / 100));
    return static_cast<int32_t>(totalIn * 100u / length);
}

FileInflater::FileInflater() {
    std::memset(&stream_, 0, sizeof stream_);
    // Null allocators select zlib's own; they have to be in place before inflateInit_ reads them.
    stream_.zalloc = Z_NULL;
    stream_.zfree = Z_NULL;
    stream_.opaque = Z_NULL;
}

void FileInflater::reportProgress(int32_t) {}
void FileInflater::reportStatus(const char*) {}

int32_t FileInflater::expand(const char* inputPath, const char* outputPath) {
    lastResult_ = Z_OK;
    stream_.avail_in = 0;
    stream_.next_out = outputBuffer_;
    stream_.avail_out = bufferSize;
    abortRequested_ = 0;

    inputFile_ = std::fopen(inputPath, "rb");
    outputFile_ = std::fopen(outputPath, "wb");
    if (!inputFile_ || !outputFile_) return failToOpen();
    // Written through a large buffer; a write that fails when the buffer is
    // written out (a full disk) shows up as a short fwrite or a failed flush,
    // and either gives -1.
    std::setvbuf(outputFile_, nullptr, _IOFBF, outputFileBufferSize);

    std::fseek(inputFile_, 0, SEEK_END);
    inputLength_ = static_cast<int32_t>(std::ftell(inputFile_));
    std::fseek(inputFile_, 0, SEEK_SET);

    inflateInit_(&stream_, ZLIB_VERSION, static_cast<int>(sizeof(z_stream)));

    runMainPhase();
    // This also runs after Z_STREAM_END, where inflate merely reports the end again. An empty
    // input gets its first inflate call here and ends in Z_BUF_ERROR.
    if (lastResult_ != inflateWriteFailed && abortRequested_ == 0) runFinishingPhase();
    if (std::fflush(outputFile_) != 0) lastResult_ = inflateWriteFailed;

    reportProgress(progressPercent());
    inflateEnd(&stream_);
    if (abortRequested_ != 0) {
        reportStatus("User Abort");
    } else if (lastResult_ == Z_OK || lastResult_ == Z_STREAM_END) {
        reportStatus("Success");
        lastResult_ = 0;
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

void FileInflater::runMainPhase() {
    while (fillInput() != 0) {
        lastResult_ = inflate(&stream_, Z_NO_FLUSH);
        drainOutput();
        if (lastResult_ == inflateWriteFailed) return;
        if (lastResult_ != Z_OK) return;
        reportProgress(progressPercent());
        if (abortRequested_ != 0) return;
    }
}

void FileInflater::runFinishingPhase() {
    for (;;) {
        lastResult_ = inflate(&stream_, Z_FINISH);
        if (drainOutput() == 0) return;
        if (lastResult_ != Z_OK || abortRequested_ != 0) return;
    }
}

uint32_t FileInflater::fillInput() {
    if (stream_.avail_in == 0) {
        stream_.next_in = inputBuffer_;
        stream_.avail_in = static_cast<uInt>(std::fread(inputBuffer_, 1, bufferSize, inputFile_));
    }
    return stream_.avail_in;
}

// Returns 0 both when there was nothing to write and when the write failed; lastResult_ tells the
// two apart.
uint32_t FileInflater::drainOutput() {
    const uint32_t count = bufferSize - stream_.avail_out;
    if (count == 0) return 0;
    if (std::fwrite(outputBuffer_, 1, count, outputFile_) < count) {
        lastResult_ = inflateWriteFailed;
        return 0;
    }
    stream_.next_out = outputBuffer_;
    stream_.avail_out = bufferSize;
    return count;
}

int32_t FileInflater::progressPercent() const {
    return progressPercentOf(static_cast<uint32_t>(stream_.total_in), inputLength_);
}

void FileInflater::closeFiles() {
    if (inputFile_) std::fclose(inputFile_);
    inputFile_ = nullptr;
    if (outputFile_) std::fclose(outputFile_);
    outputFile_ = nullptr;
}
