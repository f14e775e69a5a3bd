// File-to-file inflation of one zlib stream. The input is read in 4 KiB
// pieces; zlib's inflateBack inflates the deflate data straight out of its
// 32 KiB window into the output file (written through a larger buffer). The
// two header bytes and the Adler-32 trailer are read here, with the same
// results inflate() gives for them, so that zlib's gzip support (its CRC-32
// code and tables) never enters the stub. One difference from inflate():
// a malformed stream whose distance reaches up to twice as far back as the
// bytes inflated so far, within the first 32 KiB, reads zeros there instead
// of failing at once; the Adler-32 check then fails it (inflateBack's own
// bound check counts those bytes twice).
#pragma once

#include <cstdint>
#include <cstdio>

#include <zlib.h>

constexpr int32_t inflateUserAbort = -7;
constexpr int32_t inflateWriteFailed = -1;  // equal to Z_ERRNO

// Inflates the zlib stream in `inputPath` into a new file `outputPath`.
// Returns 0 on success, else -1 (a file not opened, an input whose length
// cannot be taken, or a write, flush or close of the output that failed), -7
// (abort), -4 (no memory for the inflater), -2 (no memory for zlib's state)
// or what inflate() returns for the stream: -3 for a malformed stream or a
// wrong check value, -5 for a stream cut short, 2 for a stream that asks for
// a preset dictionary. Both files are closed on return; neither is deleted.
[[nodiscard]] int32_t inflateFile(const char* inputPath, const char* outputPath);

// Percent of `inputLength` consumed after `totalIn` bytes, in 32-bit integer
// arithmetic: the product form up to 10,000,000 bytes, the quotient form above.
int32_t progressPercentOf(uint32_t totalIn, int32_t inputLength);

class FileInflater {
public:
    static constexpr int bufferSize = 4096;
    static constexpr int windowBits = 15;

    FileInflater();
    FileInflater(const FileInflater&) = delete;
    FileInflater& operator=(const FileInflater&) = delete;

    // Hooks: the percent of the input consumed before each further piece is
    // read and once at the end; the closing status, "Success", "Zlib Error"
    // or "User Abort".
    virtual void reportProgress(int32_t percent);
    virtual void reportStatus(const char* text);

    [[nodiscard]] int32_t expand(const char* inputPath, const char* outputPath);
    int32_t progressPercent() const;

    // True while expand has either file open.
    bool hasOpenFile() const { return inputFile_ || outputFile_; }

protected:
    // For a hook: expand stops before the next piece is read and returns -7.
    void requestAbort() { abortRequested_ = 1; }

private:
    static unsigned supplyInput(void* self, unsigned char** input);
    static int takeOutput(void* self, unsigned char* output, unsigned length);

    int32_t failToOpen();
    bool takeInputLength();
    uint32_t fillInput();
    bool nextByte(unsigned& byte);
    int32_t readHeader();
    int32_t inflateData();
    int32_t readTrailer();
    bool closeOutput();
    void closeFiles();

    z_stream stream_;
    int32_t abortRequested_ = 0;
    FILE* inputFile_ = nullptr;
    FILE* outputFile_ = nullptr;
    int32_t inputLength_ = 0;
    uint32_t bytesRead_ = 0;  // handed to the stream so far; minus avail_in, consumed
    uint32_t check_ = 0;      // Adler-32 of what was inflated so far
    int32_t lastResult_ = 0;
    unsigned char inputBuffer_[bufferSize];
    unsigned char window_[1u << windowBits];
};
