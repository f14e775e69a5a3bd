// File-to-file inflation of one zlib stream, in 4 KiB pieces.
#pragma once

#include <cstdint>
#include <cstdio>

#include <zlib.h>

constexpr int32_t inflateUserAbort = -7;
constexpr int32_t inflateWriteFailed = -1;  // equal to Z_ERRNO

// Inflates the zlib stream in `inputPath` into a new file `outputPath`.
// Returns 0 on success, else -1 (a file not opened, or a short write), -7
// (abort), -4 (no memory for the inflater) or zlib's own inflate result.
// Both files are closed on return; neither is deleted.
int32_t inflateFile(const char* inputPath, const char* outputPath);

// Percent of `inputLength` consumed after `totalIn` bytes, in 32-bit integer
// arithmetic: the product form up to 10,000,000 bytes, the quotient form above.
int32_t progressPercentOf(uint32_t totalIn, int32_t inputLength);

class FileInflater {
public:
    static constexpr int bufferSize = 4096;

    FileInflater();
    FileInflater(const FileInflater&) = delete;
    FileInflater& operator=(const FileInflater&) = delete;

    virtual void reportProgress(int32_t percent);
    virtual void reportStatus(const char* text);

    int32_t expand(const char* inputPath, const char* outputPath);
    uint32_t fillInput();
    uint32_t drainOutput();
    int32_t progressPercent() const;

    z_stream stream;
    int32_t abortRequested = 0;
    FILE* inputFile = nullptr;
    FILE* outputFile = nullptr;
    int32_t inputLength = 0;
    int32_t lastResult = 0;
    unsigned char inputBuffer[bufferSize];
    unsigned char outputBuffer[bufferSize];

private:
    int32_t failToOpen();
    void runMainPhase();
    void runFinishingPhase();
    void closeFiles();
};
