// File-to-file inflation of one zlib stream, in 4 KiB pieces (the output
// file written through a larger buffer).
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
[[nodiscard]] int32_t inflateFile(const char* inputPath, const char* outputPath);

// Percent of `inputLength` consumed after `totalIn` bytes, in 32-bit integer
// arithmetic: the product form up to 10,000,000 bytes, the quotient form above.
int32_t progressPercentOf(uint32_t totalIn, int32_t inputLength);

class FileInflater {
public:
    static constexpr int bufferSize = 4096;

    FileInflater();
    FileInflater(const FileInflater&) = delete;
    FileInflater& operator=(const FileInflater&) = delete;

    // Hooks: the percent of the input consumed after each step and at the
    // end; the closing status, "Success", "Zlib Error" or "User Abort".
    virtual void reportProgress(int32_t percent);
    virtual void reportStatus(const char* text);

    [[nodiscard]] int32_t expand(const char* inputPath, const char* outputPath);
    uint32_t fillInput();
    uint32_t drainOutput();
    int32_t progressPercent() const;

    // True while expand has either file open.
    bool hasOpenFile() const { return inputFile_ || outputFile_; }

protected:
    // For a hook: expand stops after the current step and returns -7.
    void requestAbort() { abortRequested_ = 1; }

private:
    int32_t failToOpen();
    void runMainPhase();
    void runFinishingPhase();
    void closeFiles();

    z_stream stream_;
    int32_t abortRequested_ = 0;
    FILE* inputFile_ = nullptr;
    FILE* outputFile_ = nullptr;
    int32_t inputLength_ = 0;
    int32_t lastResult_ = 0;
    unsigned char inputBuffer_[bufferSize];
    unsigned char outputBuffer_[bufferSize];
};
