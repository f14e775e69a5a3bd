#include "FileInflater.h"

#include <cstring>
#include <memory>
#include <new>

int32_t inflateFile(const char* inputPath, const char* outputPath) {
    std::unique_ptr<FileInflater> inflater(new (std::nothrow) FileInflater());
    if (!inflater) return Z_MEM_ERROR;
    return inflater->expand(inputPath, outputPath);
}

int32_t progressPercentOf(uint32_t totalIn, int32_t inputLength) {
    if (inputLength == 0) return 100;
    const uint32_t length = static_cast<uint32_t>(inputLength);
    if (inputLength > 10000000) return static_cast<int32_t>(totalIn / (length / 100));
    return static_cast<int32_t>(totalIn * 100u / length);
}

FileInflater::FileInflater() {
    std::memset(&stream, 0, sizeof stream);
    stream.zalloc = Z_NULL;
    stream.zfree = Z_NULL;
    stream.opaque = Z_NULL;
}

void FileInflater::reportProgress(int32_t) {}
void FileInflater::reportStatus(const char*) {}

int32_t FileInflater::expand(const char* inputPath, const char* outputPath) {
    lastResult = Z_OK;
    stream.avail_in = 0;
    stream.next_out = outputBuffer;
    stream.avail_out = bufferSize;
    abortRequested = 0;

    inputFile = std::fopen(inputPath, "rb");
    outputFile = std::fopen(outputPath, "wb");
    if (!inputFile || !outputFile) return failToOpen();
    // Unbuffered, so that each fwrite reports what really reached the file:
    // a full disk then shows up as the short write it is.
    std::setvbuf(outputFile, nullptr, _IONBF, 0);

    std::fseek(inputFile, 0, SEEK_END);
    inputLength = static_cast<int32_t>(std::ftell(inputFile));
    std::fseek(inputFile, 0, SEEK_SET);

    inflateInit_(&stream, ZLIB_VERSION, static_cast<int>(sizeof(z_stream)));

    runMainPhase();
    if (lastResult != inflateWriteFailed && abortRequested == 0) runFinishingPhase();

    reportProgress(progressPercent());
    inflateEnd(&stream);
    if (abortRequested != 0) {
        reportStatus("User Abort");
    } else if (lastResult == Z_OK || lastResult == Z_STREAM_END) {
        reportStatus("Success");
        lastResult = 0;
    } else {
        reportStatus("Zlib Error");
    }
    closeFiles();
    return abortRequested != 0 ? inflateUserAbort : lastResult;
}

int32_t FileInflater::failToOpen() {
    closeFiles();
    return Z_ERRNO;
}

void FileInflater::runMainPhase() {
    while (fillInput() != 0) {
        lastResult = inflate(&stream, Z_NO_FLUSH);
        drainOutput();
        if (lastResult == inflateWriteFailed) return;
        if (lastResult != Z_OK) return;
        reportProgress(progressPercent());
        if (abortRequested != 0) return;
    }
}

void FileInflater::runFinishingPhase() {
    for (;;) {
        lastResult = inflate(&stream, Z_FINISH);
        if (drainOutput() == 0) return;
        if (lastResult != Z_OK || abortRequested != 0) return;
    }
}

uint32_t FileInflater::fillInput() {
    if (stream.avail_in == 0) {
        stream.next_in = inputBuffer;
        stream.avail_in = static_cast<uInt>(std::fread(inputBuffer, 1, bufferSize, inputFile));
    }
    return stream.avail_in;
}

uint32_t FileInflater::drainOutput() {
    const uint32_t count = bufferSize - stream.avail_out;
    if (count == 0) return 0;
    if (std::fwrite(outputBuffer, 1, count, outputFile) < count) {
        lastResult = inflateWriteFailed;
        return 0;
    }
    stream.next_out = outputBuffer;
    stream.avail_out = bufferSize;
    return count;
}

int32_t FileInflater::progressPercent() const {
    return progressPercentOf(static_cast<uint32_t>(stream.total_in), inputLength);
}

void FileInflater::closeFiles() {
    if (inputFile) std::fclose(inputFile);
    inputFile = nullptr;
    if (outputFile) std::fclose(outputFile);
    outputFile = nullptr;
}
